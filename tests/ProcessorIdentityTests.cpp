/*
 * Checks the name reported by a processor built without passing any devices.
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

TEST (ProcessorIdentity, FreshProcessorAnswers)
{
    ZentrelProcessor processor;
    EXPECT_EQ (processor.getName(), "Zentrel");
}
