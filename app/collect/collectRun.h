#pragma once

#include "core/batch/batchOptions.h"

#include <QString>

class BatchQueryStore;
class DBconn;
class Interrupts;
class Progress;
struct BatchStats;
struct Paths;

// corvid-collect's exit codes.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTrafficCheck = 3; // stopped by the map service's traffic check
constexpr int kExitInterrupted = 130;

// The searches of the batch over map pages without windows on screen. Answers the exit code so far.
int runCollection(const BatchOptions& options, const Paths& paths, const FetchProxy& proxy, DBconn& store,
                  BatchQueryStore& queryStates, Interrupts& interrupts, Progress& progress, BatchStats& stats);

// The fast e-mail pass over this batch's records (or every pending one). Answers how many records got an
// address; raises the exit code when the pass stopped.
int runEmailPass(const BatchOptions& options, const QString& location, DBconn& store, BatchQueryStore& queryStates,
                 Interrupts& interrupts, Progress& progress, int& exitCode);

// Copies a local store's records into the team store `target`. Answers the exit code.
int importStore(const BatchOptions& options, const QString& target);
