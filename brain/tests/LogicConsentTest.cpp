/*
 * Checks when Logic's interface may be used: who is asked, how long an answer holds and what is
 * said when it is refused. Gate wraps a LogicConsent and records the messages it sends. Because
 * acquire blocks until an answer or a timeout, a panel thread must be started before it and joined
 * after it. The recorded messages are then compared as one string, which also proves that no
 * further question was sent. The last test covers LogicProgressScope, through which the waiting
 * text reaches the user.
 */
#include "brain/base/Json.h"
#include "brain/logic/LogicConsent.h"
#include "brain/logic/LogicProgressScope.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vesk::brain;

namespace
{
// A gate whose sent messages are recorded; a panel thread can answer them.
struct Gate
{
    // The default of 2000 ms leaves the panel thread ample time to answer; tests about waiting
    // pass a shorter one.
    explicit Gate (int timeoutMs = 2000) : consent (timeoutMs)
    {
        consent.setSender ([this] (const juce::var& m)
        {
            // The sender takes this lock, so nothing may call into the gate while holding it.
            std::lock_guard guard (lock);
            sent.push_back (m);
            cv.notify_all();
        });
        consent.setOnStopped ([this] { ++stops; });
        // Reads the mode from inside the callback, which would hang if the gate still held a plain
        // lock that modeField needs.
        consent.setOnModeChanged ([this] { ++modeChanges; modeSeen = consent.modeField(); });
    }

    // Answers the next "ask" with the given answer from another thread.
    std::thread answerNextAsk (const juce::String& answer, bool session = false)
    {
        // The answer is captured by value because the thread runs on after this function returns.
        // It uses the Gate through this, so it must be joined before the Gate goes.
        return std::thread ([this, answer, session]
        {
            juce::String id;
            {
                std::unique_lock guard (lock);
                // The predicate searches everything sent so far, so an ask that came before this
                // thread started is found too. After 5 seconds without one the id stays empty.
                cv.wait_for (guard, std::chrono::seconds (5), [&]
                {
                    for (const auto& m : sent)
                        if (m["state"].toString() == "ask" && ! answeredIds.contains (m["id"].toString()))
                        {
                            id = m["id"].toString();
                            return true;
                        }
                    return false;
                });
                // Remembering the id lets a later panel thread pass over this ask and wait for the
                // next one.
                answeredIds.add (id);
            }
            // Called after the lock is released, since an answer can lead to a message and the
            // sender locks again.
            consent.handleMessage (json::object ({ { "type", "consent" }, { "id", id }, { "answer", answer }, { "session", session } }));
        });
    }

    juce::StringArray summary() const
    {
        std::lock_guard guard (lock);
        juce::StringArray out;
        // Gives "consent:c-1:ask" for a message with a state and "consent_done:c-1:done" for one
        // with an outcome.
        for (const auto& m : sent)
            out.add (m["type"].toString() + ":" + m["id"].toString() + ":" + (m.hasProperty ("state") ? m["state"].toString() : m["outcome"].toString()));
        return out;
    }

    LogicConsent consent;
    // Guards sent and answeredIds. The counters below are outside it, so tests join the panel
    // thread before reading them.
    mutable std::mutex lock;
    std::condition_variable cv;
    std::vector<juce::var> sent;
    juce::StringArray answeredIds;
    int stops = 0;
    int modeChanges = 0;
    juce::String modeSeen;
};
} // namespace

TEST (LogicConsent, GoHoldsForTheStepOnly)
{
    Gate g;
    {
        // The step lasts for this block; its end sends the consent_done message and drops the
        // go-ahead.
        LogicConsent::Step step (g.consent, "place_everywhere", nullptr);
        auto panel = g.answerNextAsk ("go");
        EXPECT_TRUE (g.consent.acquire ("insert-plugin"));
        panel.join();
        // No panel thread is waiting here, so a second question would time out and acquire would
        // return false.
        EXPECT_TRUE (g.consent.acquire ("mute-track")) << "a different subcommand in the same step goes ahead";
        EXPECT_TRUE (g.consent.heldWithoutAsking());
    }
    {
        LogicConsent::Step step (g.consent, "place_everywhere", nullptr);
        // The earlier go-ahead ended with its step, even though this one has the same name.
        EXPECT_FALSE (g.consent.heldWithoutAsking());
        auto panel = g.answerNextAsk ("go");
        EXPECT_TRUE (g.consent.acquire ("insert-plugin"));
        panel.join();
    }
    EXPECT_EQ (g.summary().joinIntoString (" "),
               "consent:c-1:ask consent:c-1:running consent_done:c-1:done consent:c-2:ask consent:c-2:running consent_done:c-2:done");
    EXPECT_EQ (g.modeChanges, 0);
}

TEST (LogicConsent, SessionGoAheadSkipsTheQuestion)
{
    Gate g;
    {
        LogicConsent::Step step (g.consent, "duplicate_track", nullptr);
        // The true is the session flag: this answer also covers later steps.
        auto panel = g.answerNextAsk ("go", true);
        EXPECT_TRUE (g.consent.acquire ("new-audio-track"));
        panel.join();
    }
    EXPECT_EQ (g.modeChanges, 1);
    EXPECT_EQ (g.modeSeen, "session") << "the callback may read the gate";
    {
        LogicConsent::Step step (g.consent, "duplicate_track", nullptr);
        // Held before any acquire in this step, as the mode is now session.
        EXPECT_TRUE (g.consent.heldWithoutAsking());
        EXPECT_TRUE (g.consent.acquire ("import-audio"));
        EXPECT_TRUE (g.consent.acquire ("select-track"));
    }
    // The second step has no ask but still gets its own id and reports running and done. Running
    // is sent once, though acquire was called twice.
    EXPECT_EQ (g.summary().joinIntoString (" "),
               "consent:c-1:ask consent:c-1:running consent_done:c-1:done consent:c-2:running consent_done:c-2:done");

    g.consent.handleMessage (json::object ({ { "type", "consent_mode" }, { "allowSession", true } }));
    EXPECT_EQ (g.modeChanges, 1) << "an unchanged mode changes nothing";
    g.consent.handleMessage (json::object ({ { "type", "consent_mode" }, { "allowSession", false } }));
    EXPECT_EQ (g.modeChanges, 2);
    EXPECT_EQ (g.consent.modeField(), "ask");
}

TEST (LogicConsent, NotNowDeclinesTheRestOfTheRequestSilently)
{
    Gate g;
    // A "not now" lasts until the next beginRequest, so the test marks where the request starts.
    g.consent.beginRequest();
    {
        LogicConsent::Step step (g.consent, "place_everywhere", nullptr);
        auto panel = g.answerNextAsk ("notNow");
        EXPECT_FALSE (g.consent.acquire ("insert-plugin"));
        panel.join();
        // State 2 is a declined step; a stopped one has 3, as the stop test shows.
        EXPECT_EQ (g.consent.stepState(), 2);
        EXPECT_FALSE (g.consent.acquire ("insert-plugin"));
    }
    {
        LogicConsent::Step step (g.consent, "prepare_master", nullptr);
        // A different step in the same request is refused without a question, but it adds a skip
        // with its own text.
        EXPECT_FALSE (g.consent.acquire ("insert-plugin"));
        EXPECT_EQ (g.consent.stepSkip().what, "put VeskEQ on the Stereo Out") << "the step's own need";
    }
    {
        LogicConsent::Step step (g.consent, "place_everywhere", nullptr);
        EXPECT_FALSE (g.consent.acquire ("insert-plugin")) << "same what: no second skip";
    }
    // Four refusals, yet one question and one outcome.
    EXPECT_EQ (g.summary().joinIntoString (" "), "consent:c-1:ask consent_done:c-1:declined");

    const auto skips = g.consent.takeSkips();
    // The three steps leave two skips, as the first and third have the same text. They are in
    // order: your tracks at 0, the Stereo Out at 1.
    ASSERT_EQ (skips.size(), 2u);
    const auto note = LogicConsent::replyNote (skips);
    // Two skips make a list with a line for each; a single one follows the colon directly, and
    // none gives an empty note.
    EXPECT_TRUE (note.startsWith ("Skipped, because VeskEQ did not have your go-ahead to use Logic's interface:\n- put VeskEQ on your tracks. "));
    EXPECT_TRUE (note.contains ("\n- put VeskEQ on the Stereo Out. In Logic's mixer"));
    EXPECT_EQ (LogicConsent::replyNote ({ skips[1] }),
               "Skipped, because VeskEQ did not have your go-ahead to use Logic's interface: put VeskEQ on the Stereo Out. "
               "In Logic's mixer, click an empty Audio FX slot on the Stereo Out and choose VeskEQ from the Audio Units menu.");
    EXPECT_TRUE (LogicConsent::replyNote ({}).isEmpty());

    g.consent.beginRequest();
    {
        LogicConsent::Step step (g.consent, "place_everywhere", nullptr);
        // c-1 is already marked as answered, so this thread waits for the new question.
        auto panel = g.answerNextAsk ("go");
        EXPECT_TRUE (g.consent.acquire ("insert-plugin")) << "asked again after a new request began";
        panel.join();
    }
}

TEST (LogicConsent, NoAnswerIsNotNowByTimeOut)
{
    // 60 ms and no panel thread, so the question runs into its timeout.
    Gate g (60);
    std::vector<juce::String> progress;
    // Progress goes to the scope of the thread that calls acquire, so it has to be opened on this
    // one.
    LogicProgressScope scope ([&] (const juce::String& t) { progress.push_back (t); });
    // Without a Step around it, acquire opens and ends one by itself; consent_done is already sent
    // when it returns.
    EXPECT_FALSE (g.consent.acquire ("play")) << "a temporary step without a name";
    EXPECT_EQ (g.summary().joinIntoString (" "), "consent:c-1:ask consent_done:c-1:timedOut");
    ASSERT_EQ (progress.size(), 1u);
    EXPECT_EQ (progress[0], "Waiting for your go-ahead to use Logic...");
    EXPECT_TRUE (g.consent.currentMessage().isVoid());
}

TEST (LogicConsent, StopWhileRunningAndStopFlag)
{
    Gate g;
    {
        LogicConsent::Step step (g.consent, "place_everywhere", nullptr);
        auto panel = g.answerNextAsk ("go");
        EXPECT_TRUE (g.consent.acquire ("insert-plugin"));
        panel.join();
        EXPECT_EQ (g.consent.currentMessage()["state"].toString(), "running");
        // The step already has its go-ahead and no acquire is waiting, so the stop can come from
        // the test's own thread.
        g.consent.handleMessage (json::object ({ { "type", "consent" }, { "id", "c-1" }, { "answer", "stop" } }));
        EXPECT_EQ (g.consent.stepState(), 3);
        EXPECT_EQ (g.stops, 1);
        // A stop also ends the go-ahead for the rest of the step, and no new question is sent.
        EXPECT_FALSE (g.consent.acquire ("insert-plugin"));
    }
    EXPECT_EQ (g.summary().joinIntoString (" "), "consent:c-1:ask consent:c-1:running consent_done:c-1:stopped");

    // The flag is set before the step begins. The question is still sent, but acquire ends as
    // stopped without waiting for a panel.
    std::atomic<bool> cancel { true };
    {
        LogicConsent::Step step (g.consent, "place_everywhere", &cancel);
        EXPECT_FALSE (g.consent.acquire ("insert-plugin"));
        EXPECT_EQ (g.consent.stepState(), 3);
    }
    // Entries 0 to 2 belong to the first step, 3 and 4 to this one.
    EXPECT_EQ (g.summary()[3], "consent:c-2:ask");
    EXPECT_EQ (g.summary()[4], "consent_done:c-2:stopped");
    EXPECT_EQ (g.summary().size(), 5) << "the end of a stopped step sends nothing";
}

TEST (LogicConsent, ForeignAndLateAnswersAreIgnored)
{
    Gate g (300);
    std::thread panel ([&]
    {
        // Gives acquire time to send its question first; the 300 ms timeout leaves room for the
        // answers after that.
        std::this_thread::sleep_for (std::chrono::milliseconds (40));
        // The wrong id, the empty id and the unknown answer must leave the question open. Had one
        // of the two "go" messages counted, acquire would return true.
        g.consent.handleMessage (json::object ({ { "type", "consent" }, { "id", "c-0" }, { "answer", "go" } }));
        g.consent.handleMessage (json::object ({ { "type", "consent" }, { "id", "" }, { "answer", "go" } }));
        g.consent.handleMessage (json::object ({ { "type", "consent" }, { "id", "c-1" }, { "answer", "maybe" } }));
        g.consent.handleMessage (json::object ({ { "type", "consent" }, { "id", "c-1" }, { "answer", "notNow" } }));
        g.consent.handleMessage (json::object ({ { "type", "consent" }, { "id", "c-1" }, { "answer", "go" } })); // the first answer wins
    });
    EXPECT_FALSE (g.consent.acquire ("play"));
    panel.join();
    // The outcome is declined and not timedOut, so the "notNow" was what ended the wait.
    EXPECT_EQ (g.summary().joinIntoString (" "), "consent:c-1:ask consent_done:c-1:declined");
}

TEST (LogicConsent, DescribeTable)
{
    struct Case
    {
        const char* step;
        const char* command;
        int seconds;
        const char* skipWhat;
    };
    // A known step decides the text before the command does: insert-plugin gives one need under
    // "undo" and another under "prepare_master". With the unknown step "x" or an empty one the
    // command decides, and "Play" gets the general text.
    const Case cases[] = {
        { "undo", "insert-plugin", 30, "take back the tracks and plug-ins the last request added in Logic" },
        { "x", "export-tracks", 30, "export your tracks through Logic" },
        { "duplicate_track", "import-audio", 30, "duplicate the track" },
        { "arrange_vocals", "new-audio-track", 60, "add the new tracks and import their audio" },
        { "prepare_master", "insert-plugin", 15, "put VeskEQ on the Stereo Out" },
        { "fix_notes", "remove-plugin", 20, "move VeskEQ to the first plug-in slot" },
        { "ensure_graph_mode", "open-plugin", 20, "move VeskEQ to the first plug-in slot" },
        { "", "list-plugins", 60, "put VeskEQ on your tracks" },
        { "", "delete-track", 15, "delete the tracks VeskEQ added" },
        { "", "mute-track", 5, "mute or unmute the track" },
        { "", "dismiss-alerts", 10, "start Logic through its own buttons" },
        { "", "quit", 10, "close Logic" },
        { "", "Play", 20, "the steps that need Logic's interface" },
    };
    for (const auto& c : cases)
    {
        const auto need = LogicConsent::describe (c.step, c.command);
        EXPECT_EQ (need.seconds, c.seconds) << c.step << " " << c.command;
        EXPECT_EQ (need.skipWhat, c.skipWhat) << c.step << " " << c.command;
    }
    EXPECT_EQ (LogicConsent::describe ("prepare_master", "insert-plugin").text,
               "VeskEQ needs to use Logic for about 15 seconds to put VeskEQ on the Stereo Out. It will open the mixer and the Stereo Out's plug-in menu; don't use the mouse until it's done.");
    // A longer need is put as "about a minute" instead of a number of seconds.
    EXPECT_TRUE (LogicConsent::describe ("", "insert-plugin").text.startsWith ("VeskEQ needs to use Logic for about a minute to "));

    // Just the first word matters here, and its case counts: "status" does not drive the interface
    // but "Status" does. An empty command is taken as one that does, so whatever is not known
    // needs a go-ahead.
    EXPECT_FALSE (LogicConsent::drivesInterface ({ "status", "--x" }));
    EXPECT_FALSE (LogicConsent::drivesInterface ({ "dump-ax" }));
    EXPECT_TRUE (LogicConsent::drivesInterface ({ "Status" }));
    EXPECT_TRUE (LogicConsent::drivesInterface ({}));
    // The flag picks the wording: false for a missing go-ahead, true for a stop.
    EXPECT_TRUE (LogicConsent::refusal (false).endsWith ("This is not an error to retry."));
    EXPECT_TRUE (LogicConsent::refusal (true).startsWith ("Stopped:"));
}

TEST (LogicProgressScope, InnermostScopeOfThisThreadOnly)
{
    // Without a scope a report is dropped, so code may report whether or not anyone listens.
    LogicProgressScope::report ("nobody listens");
    juce::StringArray outer, inner;
    {
        LogicProgressScope a ([&] (const juce::String& t) { outer.add (t); });
        {
            LogicProgressScope b ([&] (const juce::String& t) { inner.add (t); });
            LogicProgressScope::report ("one");
            // Scopes belong to the thread that opened them, so this report reaches neither list.
            std::thread other ([] { LogicProgressScope::report ("elsewhere"); });
            other.join();
            {
                // An empty function still counts as the innermost scope: it silences reports
                // instead of passing them to the scope outside.
                LogicProgressScope swallow ({});
                LogicProgressScope::report ("swallowed");
            }
        }
        // The inner scopes have ended, so the outer one receives reports again.
        LogicProgressScope::report ("two");
    }
    EXPECT_EQ (inner.joinIntoString (","), "one");
    EXPECT_EQ (outer.joinIntoString (","), "two");
}
