/*
 * Tests the import from the command line to the parsed preview, then the bundled script itself as
 * plain text. The import tests put a shell script named "powershell" in a temporary folder and let
 * the real process runner find it there. Environment variables tell that script which ending to
 * act out and which fixture to print. It also leaves its process id and the decoded script beside
 * itself, and the tests read these files afterwards. No PowerShell or Outlook is needed, so the
 * script tests show only that certain text is present and in order, not that it runs.
 */
#include "modules/rule_actions/outlook_import.h"

#include "platform/posix_process_runner.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace kalvo::rule_actions {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The build must define KALVO_OUTLOOK_TESTDATA as a string literal; the fixtures lie in its
// "outlook" folder.
const fs::path kTestdata = fs::path(KALVO_OUTLOOK_TESTDATA) / "outlook";

// A stand-in for Windows PowerShell. It checks how it was called, keeps the decoded script
// beside itself, checks that it is the rules script, then acts as the test's mode says; the
// mode "sleep" only sleeps, in a child of its own.
constexpr std::string_view kFakePowerShell = R"(#!/bin/sh
here=${0%/*}
echo $$ > "$here/pid"
# First, so that the child is there well before the test's time limit.
if [ "$KALVO_FAKE_POWERSHELL_MODE" = sleep ]; then
  sleep 30 &
  echo $! > "$here/sleeper"
  wait
fi
if [ $# -ne 7 ] || [ "$1" != -NoLogo ] || [ "$2" != -NoProfile ] || [ "$3" != -NonInteractive ] ||
   [ "$4" != -ExecutionPolicy ] || [ "$5" != Bypass ] || [ "$6" != -EncodedCommand ]; then
  printf 'bad arguments'
  exit 0
fi
if ! printf '%s' "$7" | base64 -d | iconv -f UTF-16LE -t UTF-8 > "$here/decoded.ps1"; then
  printf 'undecodable script'
  exit 0
fi
for name in Release-ComObject Read-ComProperty Read-TextArray Add-TextConditions \
            Add-RecipientConditions Add-BooleanCondition Read-FolderAction; do
  if ! grep -q "^function $name {" "$here/decoded.ps1"; then
    printf 'no function %s' "$name"
    exit 0
  fi
done
echo noise >&2
case "$KALVO_FAKE_POWERSHELL_MODE" in
  print) cat "$KALVO_FAKE_POWERSHELL_FIXTURE" ;;
  byte-order-mark) printf '\357\273\277'; cat "$KALVO_FAKE_POWERSHELL_FIXTURE" ;;
  exit-1) cat "$KALVO_FAKE_POWERSHELL_FIXTURE"; exit 1 ;;
  killed) kill -KILL $$ ;;
  invalid-utf8) printf '{"available":true,"profileConfigured":true,"error":"\377"}' ;;
  nothing) ;;
  invalid-json) printf '{"available":' ;;
  duplicate-key) printf '{"available":true,"profileConfigured":true,"available":false}' ;;
  number) printf '1' ;;
  unreadable-rule) printf '{"available":true,"profileConfigured":true,"rules":[{"id":"r1"}]}' ;;
  text-after) printf '{"available":false,"profileConfigured":false} Concluído' ;;
  both-pipes-full)
    head -c 2097152 /dev/zero | tr '\000' ' '
    head -c 2097152 /dev/zero >&2
    cat "$KALVO_FAKE_POWERSHELL_FIXTURE" ;;
  over-the-cap) head -c 33554433 /dev/zero | tr '\000' ' ' ;;
  *) printf 'unknown mode' ;;
esac
)";

// Each test gets its own fixture object and so its own folder, which means that a "pid" or
// "decoded.ps1" found there was written by that same test.
class OutlookImportTest : public ::testing::Test {
protected:
  // The members are ready before this body runs, so `bin` can be used here. The owner needs the
  // execute permission, or the runner could not start the file.
  OutlookImportTest() {
    test_support::write_file(bin / "powershell", kFakePowerShell);
    fs::permissions(bin / "powershell", fs::perms::owner_all);
  }

  // Runs the import against the fake. The guard stays in scope until the import returns, because
  // the child reads both variables while it runs. Modes that print no fixture pass an empty name.
  // The default limit of 30 s is far beyond what those modes need, so only the timeout test should
  // meet it, and polling every 20 ms keeps the many short runs quick.
  Result<records::OutlookRulesPreview> import(const std::string& mode, const std::string& fixture,
                                              std::chrono::milliseconds time_limit = 30s) {
    test_support::EnvironmentGuard environment;
    environment.set("KALVO_FAKE_POWERSHELL_MODE", mode);
    environment.set("KALVO_FAKE_POWERSHELL_FIXTURE", (kTestdata / fixture).string());
    return import_outlook_classic_rules(runner, {time_limit, 20ms});
  }

  // The order of these three members matters: `bin` is built from `dir`, and `runner` from `bin`.
  // The first search entry does not exist, so each run also shows that the search goes on to the
  // next one.
  test_support::TempDir dir;
  fs::path bin = dir.path() / "bin";
  const platform::PosixProcessRunner runner{"/nonexistent:" + bin.string()};
};

// The reply the command writes, or the error text.
std::string outcome(const Result<records::OutlookRulesPreview>& result) {
  // Success and failure become one kind of string, so a table can hold either as its expected
  // value. The "error: " prefix keeps an error result apart from a preview that merely carries an
  // error text.
  return result ? records::write_outlook_rules_preview(*result) : "error: " + result.error();
}

// The expected reply as the writer produces it. Fixture files may end in newlines, which the
// written reply does not have, so they are cut off before the comparison.
std::string reply_of(const std::string& fixture) {
  std::string reply = test_support::read_file(kTestdata / fixture);
  while (!reply.empty() && reply.back() == '\n')
    reply.pop_back();
  return reply;
}

// Covers the exits, the encoding and size checks and the parser's errors in one table. The fake
// prints messages such as "bad arguments" when it is called wrongly; these are not JSON, so a
// changed command line makes the printing cases fail too.
TEST_F(OutlookImportTest, AnswersEachWayPowerShellCanEnd) {
  struct Case {
    std::string name;
    std::string mode;
    std::string fixture;
    std::string expected;
  };
  // What the writer makes of a preview in which only the error is set: both flags false and the
  // three lists empty.
  const std::string unavailable =
      R"({"available":false,"profileConfigured":false,"rules":[],"warnings":[],"unsupported":[],)"
      R"("error":"O Outlook Classic não está disponível ou não possui um perfil configurado."})";
  // Shared by two cases. The byte \377 can never occur in UTF-8, and 33554433 bytes are exactly
  // one more than the cap of 32 MiB.
  const std::string invalid_format = "error: O Outlook Classic retornou dados em formato inválido.";
  const std::string invalid_reply = "error: A resposta do Outlook Classic é inválida: ";
  // Where the reply file is the fixture itself, reading and writing must give back the same text.
  // The columns count bytes from 1: the unfinished object ends at 13, the repeated key closes at
  // 54, the rule without a name closes at 63, and the "C" after the finished object stands at 47.
  // The case with full pipes writes 2 MiB of spaces to one pipe and 2 MiB of zeros to the other
  // before the fixture, so it ends in time only if both are drained; the spaces must not disturb
  // the parser.
  const std::vector<Case> cases = {
      {"subject of three words", "print", "subject_three_words.json",
       reply_of("subject_three_words.reply.json")},
      {"forward only", "print", "forward_only.json", reply_of("forward_only.reply.json")},
      {"walk failed", "print", "mapi_error.json", reply_of("mapi_error.json")},
      {"no stores", "print", "no_stores.json", reply_of("no_stores.json")},
      {"byte-order mark first", "byte-order-mark", "no_stores.json", reply_of("no_stores.json")},
      {"both pipes beyond a pipe's size", "both-pipes-full", "no_stores.json",
       reply_of("no_stores.json")},
      {"exit code 1, output ignored", "exit-1", "no_stores.json", unavailable},
      {"killed by a signal", "killed", "", unavailable},
      {"invalid UTF-8", "invalid-utf8", "", invalid_format},
      {"more than 32 MiB", "over-the-cap", "", invalid_format},
      {"nothing", "nothing", "", invalid_reply + "EOF while parsing a value at line 1 column 0"},
      {"invalid JSON", "invalid-json", "",
       invalid_reply + "EOF while parsing a value at line 1 column 13"},
      {"duplicate key", "duplicate-key", "",
       invalid_reply + "duplicate field `available` at line 1 column 54"},
      {"a number", "number", "",
       invalid_reply + "invalid type: integer `1`, expected struct OutlookRulesPreview at line 1 "
                       "column 1"},
      {"a rule that is not a rule", "unreadable-rule", "",
       invalid_reply + "missing field `name` at line 1 column 63"},
      {"text after the value", "text-after", "",
       invalid_reply + "trailing characters at line 1 column 47"},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since the assertion's own line is the same for the
    // whole table.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(import(c.mode, c.fixture)), c.expected);
  }
}

// Looks at single fields of the parsed preview, where the table above compares whole replies. Each
// ASSERT guards the accesses after it, because a failed result or an empty list must not be
// indexed.
TEST_F(OutlookImportTest, ReadsTheRulesAsTheScriptTranslatesThem) {
  const auto three_words = import("print", "subject_three_words.json");
  ASSERT_TRUE(three_words) << three_words.error();
  ASSERT_EQ(three_words->rules.size(), 1u);
  const records::MailRule& report = three_words->rules[0];
  // Three words arrive as three conditions on the same field, and they are all required only
  // because the mode is "all".
  EXPECT_EQ(report.matchMode, "all");
  EXPECT_EQ(report.conditions,
            (std::vector<records::RuleCondition>{{"subject", "contains", "relatório"},
                                                 {"subject", "contains", "mensal"},
                                                 {"subject", "contains", "financeiro"}}));
  ASSERT_EQ(report.actions.size(), 2u);
  // The id is "outlook:", the store id, a colon and the folder path. After C++ unescaping the path
  // begins with two backslashes and has single ones between its parts.
  EXPECT_EQ(report.actions[0].targetFolderId,
            "outlook:0000000038A1BB1005E5101AA1BB08002B2A56C2:"
            "\\\\financeiro@empresa.com.br\\Caixa de Entrada\\Relatórios");
  // Both optionals must be empty: the id above names a folder of the local profile, not one on a
  // mail server.
  EXPECT_FALSE(report.actions[0].targetRemoteId || report.actions[0].targetProvider);

  const auto forward = import("print", "forward_only.json");
  ASSERT_TRUE(forward) << forward.error();
  ASSERT_EQ(forward->rules.size(), 1u);
  // A rule with nothing translatable is still listed, but disabled. Its reasons appear twice:
  // joined by a space in lastError, and as separate strings in the unsupported list.
  EXPECT_FALSE(forward->rules[0].enabled);
  EXPECT_EQ(forward->rules[0].lastError,
            "Ação não compatível: Forward. Nenhuma ação compatível foi encontrada.");
  EXPECT_EQ(forward->unsupported,
            (std::vector<records::OutlookUnsupportedRule>{
                {"Encaminhar para a assistente",
                 {"Ação não compatível: Forward.", "Nenhuma ação compatível foi encontrada."}}}));
}

// The fake starts a child that sleeps for 30 s and then waits for it. Ending only the shell would
// leave that child running, so the test follows both processes.
TEST_F(OutlookImportTest, EndsPowerShellAndWhatItStartedAtTheTimeLimit) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(import("sleep", "", 1s)),
            "error: A leitura do Outlook Classic excedeu o tempo limite.");
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the limit was really waited for. The upper one lies well under the
  // child's 30 s, so the import cannot have returned just because the sleep was over.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 10s);

  const pid_t shell = std::stoi(test_support::read_file(bin / "pid"));
  // Cleared first so that an old value cannot pass for the result of waitpid. ECHILD means that
  // the shell is no longer a child of this process, so it has already been reaped; a return of 0
  // or of the pid would mean that it was still running or still waiting to be reaped.
  errno = 0;
  EXPECT_EQ(::waitpid(shell, nullptr, WNOHANG), -1) << "left unreaped";
  EXPECT_EQ(errno, ECHILD);
  const std::string sleeper_pid = test_support::read_file(bin / "sleeper");
  ASSERT_FALSE(sleeper_pid.empty()) << "ended before it started its child";
  const pid_t sleeper = std::stoi(sleeper_pid);
  // The sleeper is a grandchild, so waitpid cannot be used on it and its end may show a little
  // later. Signal 0 delivers nothing and only asks whether the process still exists.
  EXPECT_TRUE(test_support::eventually(5s, [&] {
    if (::kill(sleeper, 0) != 0)
      return true;
    // A zombie whose reaper is not this process has ended all the same.
    const std::string stat = test_support::read_file("/proc/" + std::to_string(sleeper) + "/stat");
    // In this file the state letter follows the program name, which stands in parentheses, so the
    // pattern includes the closing one.
    return stat.find(") Z ") != std::string::npos;
  }));
}

// The fake decodes its last argument with base64 and iconv, independently of the encoder here, and
// the result must equal the script byte for byte. The size check leaves room for 49150 UTF-16
// units: they are 98300 bytes and become 131068 characters, and one unit more would need 131072
// before the NUL.
TEST_F(OutlookImportTest, HandsTheWholeScriptOverEncoded) {
  ASSERT_TRUE(import("print", "no_stores.json"));
  EXPECT_EQ(test_support::read_file(bin / "decoded.ps1"), outlook_rules_script());
  // One argument may hold 128 KiB on Linux, its final NUL included.
  EXPECT_LT(powershell_arguments(outlook_rules_script()).back().size() + 1, 131072u);
}

// Covers an empty search path, a folder that does not exist, and entries relative to the current
// folder. All three must give the same text, and none may start a program.
TEST_F(OutlookImportTest, WithoutPowerShellOnTheSearchPathSaysSoInPortuguese) {
  const std::string not_started = "O Outlook Classic não pôde ser consultado: o PowerShell não "
                                  "está disponível neste sistema.";
  EXPECT_EQ(outcome(import_outlook_classic_rules(platform::PosixProcessRunner(""))),
            "error: " + not_started);
  EXPECT_EQ(outcome(import_outlook_classic_rules(platform::PosixProcessRunner("/nonexistent"))),
            "error: " + not_started);

  // An empty or relative entry would find the one in the current folder.
  const fs::path previous = fs::current_path();
  // The current folder belongs to the whole process, so it is put back before the assertions and
  // before the temporary folder goes away.
  fs::current_path(bin);
  const auto planted = import_outlook_classic_rules(platform::PosixProcessRunner(":.:bin"));
  fs::current_path(previous);
  EXPECT_EQ(outcome(planted), "error: " + not_started);
  // The fake writes "pid" before anything else, so its absence proves that it was never started.
  EXPECT_FALSE(fs::exists(bin / "pid"));
}

// Checks the encoder without starting a process. Padding follows from the length: one unit is two
// bytes and leaves one "=", two units are four bytes and leave two, and three units fill two whole
// groups.
TEST(PowerShellCommandLine, IsTheFixedOptionsThenTheEncodedScript) {
  const std::vector<std::string> arguments = powershell_arguments("A");
  EXPECT_EQ(arguments,
            (std::vector<std::string>{"-NoLogo", "-NoProfile", "-NonInteractive",
                                      "-ExecutionPolicy", "Bypass", "-EncodedCommand", "QQA="}));

  struct Case {
    std::string name;
    std::string script;
    std::string encoded;
  };
  // UTF-16LE with no byte-order mark in front, then Base64 padded to whole groups.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"one unit, one pad character", "A", "QQA="},
      {"two units, two pad characters", "Aç", "QQDnAA=="},
      {"three units, no padding", "Açã", "QQDnAOMA"},
      {"outside the basic plane, a surrogate pair", "\xF0\x9F\x93\xA8", "Pdjo3A=="},
      {"a line of the script", "$x = 'Ação'", "JAB4ACAAPQAgACcAQQDnAOMAbwAnAA=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_powershell_command(c.script), c.encoded);
  }
}

// --- the script, read as text ----------------------------------------------------------------

std::string_view script() {
  return outlook_rules_script();
}

// The lines between `opening` and the next line that is ")".
std::vector<std::string> block_lines(std::string_view opening) {
  // Reads one of the script's tables, with the indentation and one trailing comma removed from
  // each line. An opening that is not found gives an empty list, so a renamed table fails the
  // comparison.
  std::vector<std::string> lines;
  const std::size_t start = script().find(opening);
  if (start == std::string_view::npos)
    return lines;
  std::size_t pos = script().find('\n', start) + 1;
  for (;;) {
    const std::size_t end = script().find('\n', pos);
    std::string line(script().substr(pos, end - pos));
    // Compared before the indentation is removed, so only a ")" at the very start of a line ends
    // the block. If the text runs out first, the lines gathered so far are returned.
    if (line == ")" || end == std::string_view::npos)
      return lines;
    const auto first = line.find_first_not_of(' ');
    line = line.substr(first);
    if (line.ends_with(','))
      line.pop_back();
    lines.push_back(line);
    pos = end + 1;
  }
}

// The leading "\n" accepts only definitions at the start of a line. Each position must lie beyond
// the one before, so the script must define the functions in the order listed here.
TEST(OutlookRulesScript, DefinesTheHelperFunctions) {
  std::size_t previous = 0;
  for (const char* name :
       {"Release-ComObject", "Read-ComProperty", "Read-TextArray", "Add-TextConditions",
        "Add-RecipientConditions", "Add-BooleanCondition", "Read-FolderAction"}) {
    SCOPED_TRACE(name);
    const std::size_t at = script().find("\nfunction " + std::string(name) + " {");
    ASSERT_NE(at, std::string_view::npos);
    EXPECT_GT(at, previous);
    previous = at;
  }
  EXPECT_NE(script().find("[System.Runtime.InteropServices.Marshal]::FinalReleaseComObject"),
            std::string_view::npos);
  EXPECT_NE(script().find("param($Target, $Condition, [string]$Field, [string]$Operator = "
                          "'contains')"),
            std::string_view::npos);
}

// The tables are compared whole and in order, so adding, removing or moving a row in the script
// needs the same change here.
TEST(OutlookRulesScript, TranslatesTheConditionsAndNamesWhatItCannot) {
  EXPECT_EQ(block_lines("$ConditionRows = @("),
            (std::vector<std::string>{
                "@('From', 'recipients', 'from', 'equals')",
                "@('SenderAddress', 'texts', 'from', 'contains')",
                "@('Subject', 'texts', 'subject', 'contains')",
                "@('Body', 'texts', 'body', 'contains')",
                "@('BodyOrSubject', 'texts', 'subjectOrBody', 'contains')",
                "@('MessageHeader', 'texts', 'header', 'contains')",
                "@('SentTo', 'recipients', 'to', 'equals')",
                "@('CC', 'recipients', 'cc', 'equals')",
                "@('ToOrCc', 'recipients', 'toOrCc', 'equals')",
                "@('HasAttachment', 'boolean', 'hasAttachments', 'is')",
                "@('OnlyToMe', 'boolean', 'onlyToMe', 'is')",
                "@('Category', 'texts', 'category', 'equals')",
                "@('Importance', 'importance', 'importance', 'is')",
            }));
  // Exceptions go through the same rows.
  EXPECT_NE(script().find("Add-Conditions $conditionList $conditions\n"
                          "    Add-Conditions $exceptionList $exceptions\n"),
            std::string_view::npos);
  EXPECT_EQ(block_lines("$UnsupportedConditions = @("),
            (std::vector<std::string>{"'DeferredDeliveryTime'", "'FlaggedForAction'",
                                      "'MeetingInviteOrUpdate'", "'NotTo'", "'OnOtherMachine'",
                                      "'ReceivedInDateRange'", "'SenderInAddressList'"}));
  // The second name of a row is not always the first in another case: MarkImportance becomes
  // markImportant, and AssignToCategory becomes applyCategory.
  EXPECT_EQ(block_lines("$ActionRows = @("),
            (std::vector<std::string>{
                "@('MoveToFolder', 'moveToFolder')", "@('CopyToFolder', 'copyToFolder')",
                "@('Delete', 'delete')", "@('MarkAsRead', 'markAsRead')",
                "@('MarkImportance', 'markImportant')", "@('AssignToCategory', 'applyCategory')"}));
  EXPECT_EQ(block_lines("$UnsupportedActions = @("),
            (std::vector<std::string>{"'CC'", "'ClearCategories'", "'DesktopAlert'", "'Forward'",
                                      "'ForwardAsAttachment'", "'NewItemAlert'", "'NotifyDelivery'",
                                      "'NotifyRead'", "'PlaySound'", "'Redirect'", "'Reply'",
                                      "'RunScript'", "'ServerReply'", "'StartApplication'"}));
}

// Searches for exact source text, quotes and format operators included, so even a harmless
// rewording or reformatting in the script must be repeated here.
TEST(OutlookRulesScript, WritesTheTextsIdsAndOutputAsTheReaderExpects) {
  for (const char* text : {
           "'O tipo da regra não pôde ser identificado.'",
           "'Condição não compatível: {0}.' -f $name",
           "'Ação não compatível: {0}.' -f $name",
           "'Nenhuma condição compatível foi encontrada.'",
           "'Nenhuma ação compatível foi encontrada.'",
           "'O Outlook Classic não está disponível ou não possui um perfil MAPI acessível.'",
           "$lastError = $reasons -join ' '",
           "'outlook:{0}:{1}' -f $StoreId, $path",
           "$path = [string](Read-ComProperty $folder 'Name')",
           "$importance = 'alta'",
           "$importance = 'normal'",
           "id = [guid]::NewGuid().ToString()",
           "$stop = Read-ComProperty $actions 'Stop'",
       }) {
    SCOPED_TRACE(text);
    EXPECT_NE(script().find(text), std::string_view::npos);
  }

  // The import rejects output that is not valid UTF-8, so the console encoding must be set before
  // anything is printed; $false asks for an encoder without a byte-order mark. ConvertTo-Json goes
  // only two levels deep by default, too few for the conditions inside a rule, hence the explicit
  // depth.
  const std::size_t stop = script().find("$ErrorActionPreference = 'Stop'\n");
  const std::size_t encoding = script().find("$utf8 = New-Object System.Text.UTF8Encoding $false\n"
                                             "[Console]::OutputEncoding = $utf8\n");
  const std::size_t printed =
      script().find("[Console]::Out.Write(($result | ConvertTo-Json -Depth 12 -Compress))");
  ASSERT_NE(stop, std::string_view::npos);
  ASSERT_NE(encoding, std::string_view::npos);
  ASSERT_NE(printed, std::string_view::npos);
  EXPECT_LT(stop, encoding);
  EXPECT_LT(encoding, script().find("function "));
  // Cmdlets such as Write-Output or Write-Host could put text in front of the JSON, and the parser
  // would reject the reply.
  EXPECT_EQ(script().find("Write-"), std::string_view::npos) << "printed before the result";
}

// Both searches start at the creation of the Outlook object, so an earlier catch or finally cannot
// match. The catch block records the error, the finally block releases the objects with the
// application last, and only after that may the result be turned into JSON.
TEST(OutlookRulesScript, ReleasesOutlookInAFinallyBlock) {
  const std::size_t walk = script().find("$outlook = New-Object -ComObject 'Outlook.Application'");
  ASSERT_NE(walk, std::string_view::npos);
  const std::size_t caught = script().find("} catch {\n  $result.error = ", walk);
  const std::size_t cleanup = script().find("} finally {\n  Release-ComObject $stores\n"
                                            "  Release-ComObject $namespace\n"
                                            "  Release-ComObject $outlook\n}",
                                            walk);
  ASSERT_NE(caught, std::string_view::npos);
  ASSERT_NE(cleanup, std::string_view::npos);
  EXPECT_LT(caught, cleanup);
  EXPECT_LT(cleanup, script().find("ConvertTo-Json"));
}

} // namespace
} // namespace kalvo::rule_actions
