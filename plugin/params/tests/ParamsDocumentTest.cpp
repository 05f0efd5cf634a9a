/*
 * Checks the generated parameter document in two ways: against the copy committed under docs, as
 * one whole string, and against the parameter count and a few rows written out by hand. The first
 * catches a table change without a regenerated file; the second catches a wrong unit, range or
 * default that regenerating would simply carry into that file.
 */
#include "plugin/params/ParamLayout.h"
#include "plugin/params/ParamsDocument.h"

#include "VeskBuildPaths.h"

#include <gtest/gtest.h>

using namespace vesk::eq;

TEST (ParamsDocument, TheCommittedFileIsWhatTheTableMakes)
{
    const auto committed = juce::File (VESK_SOURCE_DIR).getChildFile ("docs/PARAMS.md");
    ASSERT_TRUE (committed.existsAsFile()) << "the tools' texts point to docs/PARAMS.md";
    EXPECT_EQ (committed.loadFileAsString(), param::parametersDocument())
        << "docs/PARAMS.md is out of date: run build/plugin/params/vesk_params_doc docs/PARAMS.md";
}

TEST (ParamsDocument, ListsEveryParameterWithItsUnitRangeAndChoices)
{
    const auto document = param::parametersDocument();
    juce::StringArray rows;
    rows.addLines (document);
    int parameters = 0;
    // A parameter row is known only by its opening pipe, space and backtick, so a heading or
    // separator line that began the same way would be counted too.
    for (const auto& row : rows)
        if (row.startsWith ("| `"))
            ++parameters;
    EXPECT_EQ (parameters, param::parameterCount);

    // One row of each kind: a skewed float, a choice, a switch and a whole number.
    for (const char* row : { "| `hpfFreq` | Low Cut | Hz | 20 to 1000 | 20 | \xe2\x80\x94 |",
                             "| `retuneSpeed` | Retune Speed | ms | 0 to 400 | 20 | \xe2\x80\x94 |",
                             "| `mode` | Mode | \xe2\x80\x94 | 0 to 2 | Vocal | 0 Vocal, 1 Track, 2 Master |",
                             "| `gateOn` | Gate | \xe2\x80\x94 | 0 to 1 | Off | 0 Off, 1 On |",
                             "| `transpose` | Transpose | st | -12 to 12 | 0 | \xe2\x80\x94 |",
                             "| `peak1Q` | Low-Mid Q | \xe2\x80\x94 | 0.2 to 10 | 1 | \xe2\x80\x94 |" })
        EXPECT_TRUE (document.contains (juce::String::fromUTF8 (row))) << row;
}
