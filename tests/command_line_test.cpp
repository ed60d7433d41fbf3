// The command line: what is a usage error, where help goes, and how the
// switch and the end-of-options marker stand beside the name.

#include "sensorfind_test.h"

#include <cstring>

#include <string>

namespace
{

// A caller names the program as it likes (exec -a): no name is taken for
// an option or an argument, and the help, which names the program, prints
// it as it is.
RunSetup
named (const char *program_name)
{
  RunSetup setup;
  setup.program_name = program_name;
  return setup;
}

std::string
help_naming (const std::string &program_name)
{
  std::string help = HELP;
  return help.replace (help.find ("sensorfind"), strlen ("sensorfind"),
                       program_name);
}

INSTANTIATE_TEST_SUITE_P (
    CommandLine, RunTest,
    ::testing::Values (
        RunCase{ "NoArguments", FIVE_SENSORS, Args{}, refused (HELP_ON_ERROR) },
        RunCase{ "NamedLikeTheSwitchWithAValue", FIVE_SENSORS,
                 Args{ "gpu-thermal" },
                 looked_up ("1\n", calls_probing_up_to (1)),
                 named ("--debug-all=no") },
        RunCase{ "NamedLikeTheTerminator", FIVE_SENSORS,
                 Args{ "-d", "gpu-thermal" },
                 looked_up (GPU_TRACE, calls_probing_up_to (1)), named ("--") },
        RunCase{ "NamedWithAPercentSign",
                 FIVE_SENSORS,
                 Args{ "--help" },
                 { help_naming ("sensor%sfind"), "", 0, {} },
                 named ("sensor%sfind") },
        RunCase{ "OnlyTheSwitch", FIVE_SENSORS, Args{ "-d" },
                 refused (HELP_ON_ERROR) },
        RunCase{ "TwoNames", FIVE_SENSORS, Args{ "cpu-thermal", "battery" },
                 refused (HELP_ON_ERROR) },
        RunCase{ "TwoNamesAroundTerminator", FIVE_SENSORS,
                 Args{ "cpu-thermal", "--", "-d" }, refused (HELP_ON_ERROR) },
        RunCase{ "OnlyTerminator", FIVE_SENSORS, Args{ "--" },
                 refused (HELP_ON_ERROR) },
        RunCase{ "UnknownLongOption", FIVE_SENSORS,
                 Args{ "--verbose", "cpu-thermal" },
                 refused ("Unknown option --verbose\n" + TRY_HELP) },
        RunCase{ "UnknownShortOption", FIVE_SENSORS,
                 Args{ "cpu-thermal", "-x" },
                 refused ("Unknown option -x\n" + TRY_HELP) },
        RunCase{ "ValueOnShortSwitch", FIVE_SENSORS,
                 Args{ "-d=yes", "cpu-thermal" },
                 refused ("Unknown option -d=yes\n" + TRY_HELP) },
        RunCase{ "ValueOnLongSwitch", FIVE_SENSORS,
                 Args{ "--debug-all=yes", "cpu-thermal" },
                 refused ("Option --debug-all takes no value\n" + TRY_HELP) },
        RunCase{ "NoOnLongSwitch", FIVE_SENSORS,
                 Args{ "cpu-thermal", "--debug-all=no" },
                 refused ("Option --debug-all takes no value\n" + TRY_HELP) },
        // The empty name sorts before "--", and the scan for a value
        // looks past it.
        RunCase{ "NoOnLongSwitchAfterEmptyName", FIVE_SENSORS,
                 Args{ "", "--debug-all=no" },
                 refused ("Option --debug-all takes no value\n" + TRY_HELP) },
        RunCase{ "EmptyValueOnLongSwitch", FIVE_SENSORS,
                 Args{ "--debug-all=", "cpu-thermal" },
                 refused ("Option --debug-all takes no value\n" + TRY_HELP) },
        RunCase{ "HelpShortOption", FIVE_SENSORS, Args{ "-h" }, HELP_PRINTED },
        RunCase{ "HelpLongOption", FIVE_SENSORS, Args{ "--help" },
                 HELP_PRINTED },
        RunCase{ "HelpQuestionMark", FIVE_SENSORS, Args{ "-?" }, HELP_PRINTED },
        RunCase{ "HelpAllOption", FIVE_SENSORS, Args{ "--help-all" },
                 HELP_PRINTED },
        // The library acts on the help letter as it meets it.
        RunCase{ "HelpLetterFirstInGroup", FIVE_SENSORS, Args{ "-hx" },
                 HELP_PRINTED },
        RunCase{ "QuestionMarkFirstInGroup", FIVE_SENSORS,
                 Args{ "-?ab", "cpu-thermal" }, HELP_PRINTED },
        // Converted to the locale's charset, on stdout and on stderr, on
        // every GLib.
        RunCase{ "HelpInCLocale",
                 FIVE_SENSORS,
                 Args{ "--help" },
                 { HELP_IN_ASCII, "", 0, {} },
                 in_c_locale () },
        RunCase{ "HelpOnErrorInCLocale", FIVE_SENSORS, Args{},
                 refused (HELP_IN_ASCII + "\n"), in_c_locale () },
        // The parser's message quotes the option: converted like the rest
        // where it is UTF-8, as it is where it is not.
        RunCase{ "NonAsciiOptionInCLocale", FIVE_SENSORS,
                 Args{ "--v\xc3\xa9rbose", "cpu-thermal" },
                 refused ("Unknown option --v?rbose\n" + TRY_HELP),
                 in_c_locale () },
        RunCase{ "NonUtf8OptionKeptInCLocale", FIVE_SENSORS,
                 Args{ "--v\xe9rbose", "cpu-thermal" },
                 refused ("Unknown option --v\xe9rbose\n" + TRY_HELP),
                 in_c_locale () },
        // Beyond Unicode's last code point: glibc's converter takes it,
        // GLib's validation rejects it.
        RunCase{
            "BeyondUnicodeOptionKeptInCLocale", FIVE_SENSORS,
            Args{ "--v\xf4\x90\x80\x80rbose", "cpu-thermal" },
            refused ("Unknown option --v\xf4\x90\x80\x80rbose\n" + TRY_HELP),
            in_c_locale () },
        // The whole message is validated, not a part of it.
        RunCase{ "BeyondUnicodeLateInALongOptionKeptInCLocale", FIVE_SENSORS,
                 Args{ "--" + std::string (80, 'v') + "\xf4\x90\x80\x80",
                       "cpu-thermal" },
                 refused ("Unknown option --" + std::string (80, 'v')
                          + "\xf4\x90\x80\x80\n" + TRY_HELP),
                 in_c_locale () },
        RunCase{ "HelpAfterName", FIVE_SENSORS, Args{ "cpu-thermal", "--help" },
                 HELP_PRINTED },
        RunCase{ "SwitchAfterName", FIVE_SENSORS, Args{ "gpu-thermal", "-d" },
                 looked_up (GPU_TRACE, calls_probing_up_to (1)) },
        RunCase{ "DashNameAfterTerminator",
                 { "--sensor=cpu", "--sensor=-d" },
                 Args{ "--", "-d" },
                 looked_up ("1\n", calls_probing_up_to (1)) },
        RunCase{ "SwitchValueLookalikeAfterTerminator",
                 { "--sensor=--debug-all=no" },
                 Args{ "-d", "--", "--debug-all=no" },
                 looked_up ("Converting --debug-all=no to id\n"
                            "Trying sensor_id 0\n"
                            "sensor_id 0 = --debug-all=no\n"
                            "Found matching sensor_id 0\n"
                            "0\n",
                            calls_probing_up_to (0)) },
        // After the first marker every argument is a name, even "--".
        RunCase{ "TerminatorAsName",
                 { "--sensor=cpu", "--sensor=--" },
                 Args{ "--", "--" },
                 looked_up ("1\n", calls_probing_up_to (1)) },
        RunCase{ "TerminatorAsNameTraced",
                 { "--sensor=--" },
                 Args{ "-d", "--", "--" },
                 looked_up ("Converting -- to id\n"
                            "Trying sensor_id 0\n"
                            "sensor_id 0 = --\n"
                            "Found matching sensor_id 0\n"
                            "0\n",
                            calls_probing_up_to (0)) },
        RunCase{ "TerminatorThrice", FIVE_SENSORS, Args{ "--", "--", "--" },
                 refused (HELP_ON_ERROR) },
        RunCase{ "TerminatorThenTerminatorAndName", FIVE_SENSORS,
                 Args{ "--", "--", "cpu-thermal" }, refused (HELP_ON_ERROR) }),
    ::testing::PrintToStringParamName ());

} // namespace
