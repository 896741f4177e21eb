// libFuzzer target for the search-reply parser: any body must be walked without a crash, a hang or a
// sanitizer report, and every listing handed over must hold valid text.
#include "core/collect/searchReply.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    int seen = 0;
    const int walked = searchReply::walk(body, [&](const PlaceRecord& r) {
        ++seen;
        // Touch every text so a bad string shows up under the sanitizers.
        const PlaceExtras& x = r.extras;
        qsizetype total = r.title.size() + r.phone.size() + r.website.size() + r.address.size() + r.label.size() +
                          x.dataId.size() + x.placeId.size() + x.priceRange.size() + x.openStatus.size() +
                          x.timeZone.size() + x.phoneInternational.size();
        for (const QString& category : x.categories)
            total += category.size();
        // A count is whole and never below zero.
        if (total < 0 || (x.reviewCount && *x.reviewCount < 0))
            std::abort();
    });
    if (walked != seen)
        std::abort();
    return 0;
}
