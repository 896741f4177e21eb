// The program's file version, readable from the executable's bytes (an ELF note), so that the
// updater's version rule can compare an installed Corvid with a manifest's Version.
#include "core/base/version.h"

#include <cstdint>

namespace {

struct VersionNote
{
    std::uint32_t nameSize;
    std::uint32_t descSize;
    std::uint32_t type;
    char name[8]; // "Corvid" and its terminating zero, padded to 4 bytes
    std::uint32_t version[4];
};

__attribute__((section(".note.corvid.version"), used, aligned(4))) const VersionNote corvidVersionNote = {
    7, 16, 1, "Corvid", {CORVID_VERSION_MAJOR, CORVID_VERSION_MINOR, CORVID_VERSION_PATCH, CORVID_VERSION_TWEAK}};

} // namespace
