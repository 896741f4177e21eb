// corvid-cmd SCRIPT: runs the updater's replacement script after the program has exited.
#include "platform/batchRunner.h"

int main(int argc, char** argv)
{
    return runBatchMain(argc, argv);
}
