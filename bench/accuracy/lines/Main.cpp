// vesk_accuracy_lines [--readers notes,pitch,classes,sections] [--rates 44100,48000,96000]
//                     [--threads N] [--quick] [--corpus DIR] [--group TEXT] [--list]
//                     [--baseline FILE [--write-baseline]]
// Scores the line readers on a corpus rendered into the cache folder, and prints
// a table per reader for the TUNE half and the HELD-OUT half, each figure beside
// its change from the baseline.
#include "Corpus.h"
#include "Readers.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdio>

// Reads the arguments, checks the baseline options, then runs the chosen readers in the order
// given, each into a tally of its own. Returns 0 when done, 1 when the baseline could not be
// written, and 2 for an unknown argument, a baseline option that does not fit the run, or an
// unknown reader.
int main (int argc, char** argv)
{
    using namespace vesk::accuracy::lines;
    Options options;
    juce::StringArray readers { "notes", "pitch", "classes", "sections" };
    juce::String baselineFile;
    bool writeBaseline = false, someReaders = false;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // Takes the following word as the option's value and moves i past it, so the loop does not
        // read it as an option. At the end of the line it gives an empty string; a final --threads
        // thus reads as 0 and is raised to 1.
        const auto next = [&] { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };
        if (arg == "--readers")
        {
            readers = juce::StringArray::fromTokens (next(), ",", "");
            someReaders = true;
        }
        else if (arg == "--rates")
        {
            // Cleared first, so the rates given replace the defaults rather than adding to them.
            options.rates.clear();
            for (const auto& r : juce::StringArray::fromTokens (next(), ",", ""))
                options.rates.push_back (r.getDoubleValue());
        }
        else if (arg == "--threads")
            options.threads = std::max (1, next().getIntValue());
        else if (arg == "--corpus")
            setCorpusRoot (juce::File::getCurrentWorkingDirectory().getChildFile (next()));
        else if (arg == "--group")
            options.group = next();
        else if (arg == "--quick")
            options.quick = true;
        else if (arg == "--list")
            options.list = true;
        else if (arg == "--baseline")
            baselineFile = next();
        else if (arg == "--write-baseline")
            writeBaseline = true;
        else
        {
            std::fprintf (stderr, "Unknown argument %s. Use --readers notes,pitch,classes,sections, --rates 44100,48000,96000, --threads N, "
                                  "--quick, --corpus DIR, --group TEXT, --list, --baseline FILE or --write-baseline.\n", argv[i]);
            return 2;
        }
    }
    // A partial run's figures are not the corpus's: nothing to compare.
    const bool partial = options.quick || options.group.isNotEmpty() || options.rates.size() != Options().rates.size();
    // Checked before any scoring, so a wrong combination is refused at once and not after a long
    // run.
    if (writeBaseline && (baselineFile.isEmpty() || partial))
    {
        std::fprintf (stderr, "--write-baseline needs --baseline FILE and a run of the whole corpus (no --quick, --group or --rates).\n");
        return 2;
    }
    // A partial run gets an empty file even when --baseline was given, and the note about changes
    // below is then not printed. A relative path is taken from the working directory, an absolute
    // one as it stands.
    vesk::accuracy::Baseline baseline (partial || baselineFile.isEmpty() ? juce::File()
                                                                         : juce::File::getCurrentWorkingDirectory().getChildFile (baselineFile));
    if (baseline.file() != juce::File())
        std::printf ("Beside each figure, its change from %s; \"(new)\" marks a group it does not have.\n", baseline.file().getFullPathName().toRawUTF8());

    const auto began = std::chrono::steady_clock::now();
    for (const auto& reader : readers)
    {
        Tally tally;
        const auto start = std::chrono::steady_clock::now();
        if (reader == "notes")
            scoreNoteStarts (tally, options);
        else if (reader == "pitch")
            scorePitchJudgement (tally, options);
        else if (reader == "classes")
            scoreClasses (tally, options);
        else if (reader == "sections")
        {
            // Both scorers fill the same tally, so their figures are printed together.
            scoreSections (tally, options);
            scoreCapturedSongSections (tally, options);
        }
        else
        {
            // Names are checked only when their turn comes, so the readers listed before an
            // unknown one have already run and printed. Returning here also skips writing the
            // baseline.
            std::fprintf (stderr, "There is no reader called %s.\n", reader.toRawUTF8());
            return 2;
        }
        // Printed as each reader finishes, so its results are out before the next one starts.
        tally.print (baseline, options.list);
        std::printf ("(%s: %.0f s)\n", reader.toRawUTF8(),
                     std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    std::printf ("\nThe line readers' bench took %.0f s.\n", std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count());
    if (writeBaseline)
    {
        // Reached only after each reader has been scored and printed. The flag is true whenever
        // --readers was given, even if it named all four.
        if (! baseline.write (someReaders))
        {
            std::fprintf (stderr, "Could not write the baseline %s.\n", baseline.file().getFullPathName().toRawUTF8());
            return 1;
        }
        std::printf ("The baseline %s now holds this run's figures.\n", baseline.file().getFullPathName().toRawUTF8());
    }
    return 0;
}
