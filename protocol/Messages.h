#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

// Every message of the plug-in to brain link: its type word, its keys, the fixed
// sentences it carries, and a builder per message so that both ends write the
// same objects. Readers are lenient (a missing key or a null reads as the
// default) except where the handshake must validate.
namespace vesk::wire
{
namespace type
{
// Plug-in to brain.
inline constexpr const char* hello = "hello";
inline constexpr const char* params = "params";
inline constexpr const char* track = "track";
inline constexpr const char* metrics = "metrics";
inline constexpr const char* captureStatus = "capture_status";
inline constexpr const char* prompt = "prompt";
inline constexpr const char* undo = "undo";
inline constexpr const char* compare = "compare";
inline constexpr const char* consent = "consent"; // also brain to plug-in
inline constexpr const char* consentMode = "consent_mode";
inline constexpr const char* account = "account";
inline constexpr const char* crashReports = "crash_reports";
inline constexpr const char* listPreferences = "list_preferences";
inline constexpr const char* deletePreference = "delete_preference";
inline constexpr const char* listMyStyles = "list_my_styles";
inline constexpr const char* renameMyStyle = "rename_my_style";
inline constexpr const char* deleteMyStyle = "delete_my_style";

// Brain to plug-in.
inline constexpr const char* brainInfo = "brain_info";
inline constexpr const char* restartNeeded = "restart_needed";
inline constexpr const char* identityConflict = "identity_conflict";
inline constexpr const char* songId = "song_id";
inline constexpr const char* setParams = "set_params";
inline constexpr const char* promptStatus = "prompt_status";
inline constexpr const char* conversation = "conversation";
inline constexpr const char* lastRequest = "last_request";
inline constexpr const char* dry = "dry";
inline constexpr const char* consentDone = "consent_done";
inline constexpr const char* preferences = "preferences";
inline constexpr const char* myStyles = "my_styles";
inline constexpr const char* arrangement = "arrangement";
inline constexpr const char* levelMap = "level_map";
inline constexpr const char* paramMap = "param_map";
inline constexpr const char* noteEdit = "note_edit";
inline constexpr const char* captureControl = "capture_control";
// The brain's answer to a first line that is not a hello with a valid link proof.
inline constexpr const char* linkRefused = "link_refused";
// The brain's first line on a connection: its proof over the client's nonce.
inline constexpr const char* linkProof = "link_proof";
} // namespace type

namespace key
{
inline constexpr const char* type = "type";
inline constexpr const char* instanceId = "instanceId";
inline constexpr const char* linkNonce = "linkNonce";
inline constexpr const char* linkProof = "linkProof";
inline constexpr const char* proof = "proof";
inline constexpr const char* kind = "kind";
inline constexpr const char* trackName = "trackName";
inline constexpr const char* sampleRate = "sampleRate";
inline constexpr const char* processing = "processing";
inline constexpr const char* version = "version";
inline constexpr const char* host = "host";
inline constexpr const char* songId = "songId";
inline constexpr const char* paramSpec = "paramSpec";
inline constexpr const char* params = "params";
inline constexpr const char* metrics = "metrics";
inline constexpr const char* armed = "armed";
inline constexpr const char* seconds = "seconds";
inline constexpr const char* droppedBlocks = "droppedBlocks";
inline constexpr const char* indexFile = "indexFile";
inline constexpr const char* requestId = "requestId";
inline constexpr const char* text = "text";
inline constexpr const char* active = "active";
inline constexpr const char* mode = "mode";
inline constexpr const char* id = "id";
inline constexpr const char* answer = "answer";
inline constexpr const char* session = "session";
inline constexpr const char* allowSession = "allowSession";
inline constexpr const char* action = "action";
inline constexpr const char* enabled = "enabled";
inline constexpr const char* name = "name";
inline constexpr const char* newName = "newName";
inline constexpr const char* message = "message";

// Parameter specification.
inline constexpr const char* min = "min";
inline constexpr const char* max = "max";
inline constexpr const char* defaultValue = "default";
inline constexpr const char* unit = "unit";
inline constexpr const char* choices = "choices";

// brain_info.
inline constexpr const char* aiAvailable = "aiAvailable";
inline constexpr const char* model = "model";
inline constexpr const char* mackieConnected = "mackieConnected";
inline constexpr const char* driverAvailable = "driverAvailable";
inline constexpr const char* driverReason = "driverReason";
inline constexpr const char* fakeLogic = "fakeLogic";
inline constexpr const char* brainPath = "brainPath";
inline constexpr const char* settingsUrl = "settingsUrl";
inline constexpr const char* setupRisks = "setupRisks";
inline constexpr const char* accountInfo = "account";
inline constexpr const char* state = "state";
inline constexpr const char* email = "email";
inline constexpr const char* signInUrl = "signInUrl"; // only while no browser could be opened
inline constexpr const char* update = "update";
inline constexpr const char* url = "url";
inline constexpr const char* notes = "notes";
inline constexpr const char* crashReports = "crashReports";
inline constexpr const char* askConsent = "askConsent";
inline constexpr const char* logicInterface = "logicInterface";

// prompt_status, conversation, last_request.
inline constexpr const char* summary = "summary";
inline constexpr const char* changes = "changes";
inline constexpr const char* measures = "measures";
inline constexpr const char* needsAccount = "needsAccount";
inline constexpr const char* target = "target";
inline constexpr const char* param = "param";
inline constexpr const char* from = "from";
inline constexpr const char* to = "to";
inline constexpr const char* reason = "reason";
inline constexpr const char* scope = "scope";
inline constexpr const char* label = "label";
inline constexpr const char* replace = "replace";
inline constexpr const char* entries = "entries";
inline constexpr const char* time = "time";
inline constexpr const char* track = "track";
inline constexpr const char* prompt = "prompt";
inline constexpr const char* total = "total";
inline constexpr const char* comparing = "comparing";
inline constexpr const char* error = "error";
inline constexpr const char* dry = "dry";
inline constexpr const char* levelMatched = "levelMatched";
inline constexpr const char* notSwitched = "notSwitched";
inline constexpr const char* levelMap = "levelMap";
inline constexpr const char* paramMap = "paramMap";
inline constexpr const char* trimDb = "trimDb";

// consent, consent_done, preferences, my_styles.
inline constexpr const char* what = "what";
inline constexpr const char* steps = "steps";
inline constexpr const char* outcome = "outcome";
inline constexpr const char* lines = "lines";
inline constexpr const char* evidence = "evidence";
inline constexpr const char* lastSeen = "lastSeen";
inline constexpr const char* styles = "styles";
inline constexpr const char* description = "description";
inline constexpr const char* created = "created";

// Processor commands.
inline constexpr const char* file = "file";
inline constexpr const char* jobId = "jobId";
inline constexpr const char* spans = "spans";
inline constexpr const char* edits = "edits";
inline constexpr const char* sessionDir = "sessionDir";
} // namespace key

// Fixed words and sentences of the protocol.
namespace words
{
inline constexpr const char* kindPlugin = "veskeq";
inline constexpr const char* kindConsole = "console";
inline constexpr const char* hostLogic = "logic";
inline constexpr const char* hostGarageBand = "garageband";
inline constexpr const char* hostOther = "other";
inline constexpr const char* compareLast = "last";
inline constexpr const char* compareDry = "dry";
inline constexpr const char* answerGo = "go";
inline constexpr const char* answerNotNow = "notNow";
inline constexpr const char* answerStop = "stop";
inline constexpr const char* stateThinking = "thinking";
inline constexpr const char* stateDone = "done";
inline constexpr const char* stateError = "error";
inline constexpr const char* consentAsk = "ask";
inline constexpr const char* consentRunning = "running";
inline constexpr const char* actionSet = "set";
inline constexpr const char* actionClear = "clear";
inline constexpr const char* actionReplace = "replace";
inline constexpr const char* actionLoad = "load";
inline constexpr const char* actionArm = "arm";
inline constexpr const char* actionDisarm = "disarm";
inline constexpr const char* kindPrompt = "prompt";
inline constexpr const char* kindUndo = "undo";
inline constexpr const char* needsSignIn = "signIn";

inline constexpr const char* restartMessage = "VeskEQ was updated. Quit and reopen Logic to finish.";
inline constexpr const char* signInMessage = "Sign in to VeskEQ in Setup to use the Sound Engineer.";
inline constexpr const char* brainNotRunning = "The brain is not running.";
} // namespace words

//==============================================================================
// Version and ids.

// The version both ends announce and compare: the project version.
juce::String protocolVersion();

// Part by part on the text before the first "-", split at "."; a missing or
// non-numeric part reads as 0. Returns -1, 0 or 1.
int compareVersions (const juce::String& a, const juce::String& b);

// True when a plug-in announcing `pluginVersion` must be asked to restart: the
// trimmed text is empty or differs from protocolVersion() in any part.
bool versionMismatch (const juce::String& pluginVersion);

// A random UUID in the dashed 8-4-4-4-12 form.
juce::String newUuid();
// "r-" + newUuid().
juce::String newRequestId();
// "c-" + the counter in decimal.
juce::String consentId (juce::uint64 counter);

// VESK_BRAIN_PORT when it is set, not empty and only decimal digits; else nothing.
std::optional<int> portFromEnvironment();
// portFromEnvironment(), else 47810.
int brainPort();
// The rule itself, for a given variable text (an unset variable is empty).
int portFromText (const juce::String& text);

//==============================================================================
// Lenient readers of a message's keys.
namespace read
{
juce::String text (const juce::var& message, const char* key);
bool flag (const juce::var& message, const char* key);
juce::int64 integer (const juce::var& message, const char* key);
double number (const juce::var& message, const char* key);
// The value as a number when it is a finite number (integers included).
std::optional<double> finiteNumber (const juce::var& value);
// The texts of a list (entries as text); empty when the key holds no list.
juce::StringArray texts (const juce::var& message, const char* key);
// The message's type word.
juce::String typeOf (const juce::var& message);
} // namespace read

// Builds an object from key and value pairs, in order.
juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> pairs);

//==============================================================================
// The hello.

struct ParamSpec
{
    juce::String id, name, unit;
    double min = 0.0, max = 1.0, defaultValue = 0.0;
    juce::StringArray choices; // not empty for a choice parameter

    bool isChoice() const noexcept { return ! choices.isEmpty(); }
    // Clamped to the range; a choice index rounded half away from zero.
    double clamp (double value) const noexcept;
};

struct ParamValue
{
    juce::String id;
    double value = 0.0;
    bool reported = false; // came in the hello's params rather than from the default
};

struct Hello
{
    juce::String instanceId, kind, trackName;
    double sampleRate = 0.0;
    bool processing = false;
    juce::String version, host, songId;
    bool hasSongId = false; // the key was present (even when empty)
    std::vector<ParamSpec> paramSpec;
    std::vector<ParamValue> params; // builder: as given; reader: one per kept spec
    juce::String linkNonce, linkProof; // the client's challenge (never the token itself)
};

juce::var toVar (const ParamSpec& spec);
juce::var helloMessage (const Hello& hello);

// The brain's reading of an instance hello: nothing when it is malformed (not a
// hello, kind not "veskeq", or an instance id that is not [A-Za-z0-9_-]{1,128}).
// The other keys are read leniently: names trimmed and cut, unknown hosts empty,
// bad paramSpec entries skipped (at most 256 kept), values clamped.
std::optional<Hello> readHello (const juce::var& message);

bool isConsoleHello (const juce::var& message);
// A console hello's id when it is 1 to 128 characters of [A-Za-z0-9_-].
std::optional<juce::String> readConsoleId (const juce::var& message);

//==============================================================================
// Plug-in to brain (every one carries the sender's instance id).

juce::var paramsMessage (const juce::String& instanceId, const juce::var& params);
juce::var trackMessage (const juce::String& instanceId, const juce::String& trackName);
juce::var metricsMessage (const juce::String& instanceId, const juce::var& metrics);
juce::var captureStatusMessage (const juce::String& instanceId, bool armed, double seconds,
                                juce::int64 droppedBlocks, const juce::String& indexFile);
juce::var promptMessage (const juce::String& instanceId, const juce::String& requestId, const juce::String& text);
juce::var undoMessage (const juce::String& instanceId, const juce::String& requestId);
// `mode` is words::compareLast or words::compareDry.
juce::var compareMessage (const juce::String& instanceId, bool active, const juce::String& mode);
// `answer` is go, notNow or stop; `session` is written for go and notNow only.
juce::var consentAnswerMessage (const juce::String& instanceId, const juce::String& id,
                                const juce::String& answer, bool session);
juce::var consentModeMessage (const juce::String& instanceId, bool allowSession);
juce::var accountMessage (const juce::String& instanceId, const juce::String& action);
juce::var crashReportsMessage (const juce::String& instanceId, bool enabled);
juce::var listPreferencesMessage (const juce::String& instanceId);
juce::var deletePreferenceMessage (const juce::String& instanceId, const juce::String& id);
juce::var listMyStylesMessage (const juce::String& instanceId);
juce::var renameMyStyleMessage (const juce::String& instanceId, const juce::String& name, const juce::String& newName);
juce::var deleteMyStyleMessage (const juce::String& instanceId, const juce::String& name);

// Any plug-in message: every property of `body` (when it is an object), then
// `type` and `instanceId`, which replace properties of those names.
juce::var pluginMessage (const juce::String& type, const juce::String& instanceId, const juce::var& body);

struct PromptRequest
{
    juce::String requestId, text; // text cut to its first 8000 characters
};
PromptRequest readPrompt (const juce::var& message);

struct CompareRequest
{
    bool active = false;
    bool dry = false; // mode "dry"; anything else compares the last request
    juce::String requestId;
};
CompareRequest readCompare (const juce::var& message);

struct ConsentAnswer
{
    juce::String id, answer;
    bool session = false;
};
ConsentAnswer readConsentAnswer (const juce::var& message);

//==============================================================================
// Brain to plug-in.

juce::var identityConflictMessage();
juce::var restartNeededMessage (const juce::String& message = words::restartMessage);
juce::var songIdMessage (const juce::String& songId);
juce::var setParamsMessage (const juce::var& params);
juce::var linkRefusedMessage (const juce::String& message);
juce::var linkProofMessage (const juce::String& proof);

// Records inside messages.
juce::var changeRecord (const juce::String& target, const juce::String& param, const juce::String& name,
                        const juce::String& unit, const juce::var& from, const juce::var& to,
                        const juce::String& reason = {});
juce::var measureRecord (const juce::String& scope, const juce::String& label, const juce::String& unit,
                         double from, double to);
juce::var conversationEntry (const juce::String& requestId, juce::int64 timeMs, const juce::String& track,
                             bool isUndo, const juce::String& prompt, const juce::String& state,
                             const juce::String& summary, const juce::Array<juce::var>& changes,
                             const std::optional<juce::Array<juce::var>>& measures = std::nullopt);
juce::var preferenceLine (const juce::String& id, const juce::String& text, juce::int64 evidence,
                          const juce::String& lastSeenDate);
juce::var savedStyleRecord (const juce::String& name, const juce::String& description,
                            const juce::String& scope, const juce::String& createdDate);
// The first 10 characters of the ISO 8601 UTC time: "YYYY-MM-DD".
juce::String wireDate (juce::int64 millisecondsSince1970);

juce::var accountField (const juce::String& state, const juce::String& email, const juce::String& message,
                       const juce::String& signInUrl = {});
juce::var updateField (const juce::String& version, const juce::String& url, const juce::String& notes);
juce::var crashReportsField (bool askConsent, bool enabled);

struct BrainInfoFields
{
    bool aiAvailable = false;
    juce::String model;
    bool mackieConnected = false;
    bool driverAvailable = false;
    juce::String driverReason, brainPath, settingsUrl;
    juce::StringArray setupRisks;
    // The brain's main adds these; a void value leaves the key out.
    juce::var account;      // accountField
    juce::var update;       // updateField, or void for "null"
    juce::var crashReports; // crashReportsField
    juce::String logicInterface; // "session" or "ask"; empty leaves the key out
    bool fakeLogic = false;      // written only when true
    bool includeUpdate = false;  // write "update" even when it is null
};
juce::var brainInfoMessage (const BrainInfoFields& info);

struct LastRequestFields
{
    juce::String requestId;
    int total = 0;
    bool comparing = false;
    juce::String error;
    juce::var params; // parameter id to {from, to}
    bool dryActive = false, levelMatched = false;
    juce::StringArray notSwitched;
    juce::var levelMap, paramMap; // {from, to}, only when the request changed them
};
juce::var lastRequestMessage (const LastRequestFields& fields);

juce::var promptStatusMessage (const juce::String& requestId, const juce::String& state, const juce::String& summary,
                               const juce::Array<juce::var>& changes = {},
                               const juce::Array<juce::var>& measures = {},
                               const juce::String& needsAccount = {});
juce::var conversationMessage (bool replace, const juce::Array<juce::var>& entries);
juce::var dryMessage (bool active, double trimDb);
// `state` is words::consentAsk or words::consentRunning.
juce::var consentRequestMessage (const juce::String& id, const juce::String& what, int seconds,
                                 const juce::StringArray& steps, const juce::String& state);
juce::var consentDoneMessage (const juce::String& id, const juce::String& outcome);
juce::var preferencesMessage (const juce::Array<juce::var>& lines);
juce::var myStylesMessage (const juce::Array<juce::var>& styles, const juce::String& error = {});
juce::var arrangementLoadMessage (const juce::String& file, const juce::String& jobId, const juce::String& label);
juce::var arrangementClearMessage();
juce::var levelMapSetMessage (const juce::Array<juce::var>& spans);
juce::var levelMapClearMessage();
juce::var paramMapSetMessage (const juce::Array<juce::var>& spans);
juce::var paramMapClearMessage();
// `action` is set, replace or clear.
juce::var noteEditMessage (const juce::String& action, const juce::Array<juce::var>& edits);
juce::var captureArmMessage (const juce::String& sessionDir);
juce::var captureDisarmMessage();
} // namespace vesk::wire
