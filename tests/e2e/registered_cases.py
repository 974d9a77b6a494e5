# End-to-end cases of the programs of registered checks (tests/programs/registered_*.cpp
# and duplicate_*.cpp, linked with quorl_test_main): names derived from namespaces, types
# and cases, the order run_registered() sorts them in across files, the attributes, the
# spans in the JSON listing, and the refusal of a name registered twice. See run_cases.py.

PROGRAM = "registered"
ONE = ["--test-threads", "1"]

NAMES = [
    "aardvark_in_no_namespace",
    "zoo::fails_as_expected",
    "zoo::from_the_second_file",
    "zoo::in_anonymous_namespace",
    "zoo::keeper::night::ignored_with_reason",
    "zoo::keeper::night::ignored_without_reason",
    "zoo::keeper::night::nested_namespaces",
    "zoo::legs::bird",
    "zoo::legs::cat",
    "zoo::legs::snake",
    "zoo::passes_but_must_fail",
    "zoo::prints_its_name",
    "zoo::sizes<char>",
    "zoo::sizes<std::pair<int, char>>",
    "zoo::sizes<std::uint32_t>",
]
OUTCOMES = {
    "zoo::keeper::night::ignored_with_reason": "ignored, the keeper sleeps",
    "zoo::keeper::night::ignored_without_reason": "ignored",
    "zoo::passes_but_must_fail": "FAILED",
}

LISTING = "".join(f"{name}: test\n" for name in NAMES) + "\n15 tests, 0 benchmarks\n"
RUN = ("\nrunning 15 tests\n"
       + "".join(f"test {name} ... {OUTCOMES.get(name, 'ok')}\n" for name in NAMES)
       + "\nfailures:\n\n---- zoo::passes_but_must_fail stdout ----\n\n"
       "note: the check was expected to fail, but it passed\n\n\n"
       "failures:\n    zoo::passes_but_must_fail\n\n"
       "test result: FAILED. 12 passed; 1 failed; 2 ignored; 0 measured; 0 filtered out; finished in <time>\n\n")
CASES_AND_TYPES = """
running 6 tests
test zoo::legs::bird ... ok
test zoo::legs::cat ... ok
test zoo::legs::snake ... ok
test zoo::sizes<char> ... ok
test zoo::sizes<std::pair<int, char>> ... ok
test zoo::sizes<std::uint32_t> ... ok

successes:

---- zoo::legs::bird stdout ----
tweet on 2 legs

---- zoo::legs::cat stdout ----
meow on 4 legs

---- zoo::legs::snake stdout ----
hiss on 0 legs

---- zoo::sizes<char> stdout ----
1

---- zoo::sizes<std::pair<int, char>> stdout ----
8

---- zoo::sizes<std::uint32_t> stdout ----
4


successes:
    zoo::legs::bird
    zoo::legs::cat
    zoo::legs::snake
    zoo::sizes<char>
    zoo::sizes<std::pair<int, char>>
    zoo::sizes<std::uint32_t>

test result: ok. 6 passed; 0 failed; 0 ignored; 0 measured; 9 filtered out; finished in <time>

"""
SOURCE = "tests/programs/registered_main.cpp"


def place(name, line, start, end, source=SOURCE, ignored=False):
    return (f'{{"name":"{name}","kind":"test","ignored":{"true" if ignored else "false"},'
            + ('"ignore_message":"the keeper sleeps",' if ignored else "")
            + f'"source_file":"{source}","start_line":{line},"start_column":{start},'
            f'"end_line":{line},"end_column":{end}}}\n')


CASES = [
    dict(name="listing: sorted by name across both files", args=["--list"], stdout=LISTING, status=0),
    dict(name="a run of every check, one worker", args=ONE, stdout=RUN, status=101),
    dict(name="each case and each type runs with its own value", args=[*ONE, "--show-output", "legs", "sizes"],
         stdout=CASES_AND_TYPES, status=0),
    dict(name="spans of the names as written, in either file",
         args=["--list", "--format", "json", "--exact", "zoo::keeper::night::ignored_with_reason",
               "zoo::sizes<char>", "zoo::legs::snake", "zoo::from_the_second_file"],
         stdout=place("zoo::from_the_second_file", 9, 18, 38, "tests/programs/registered_more.cpp")
         + place("zoo::keeper::night::ignored_with_reason", 24, 18, 37, ignored=True)
         + place("zoo::legs::snake", 40, 24, 28)
         + place("zoo::sizes<char>", 30, 24, 29),
         status=0),
    dict(name="a name registered twice: refused before anything runs", program="duplicate", args=["--list"],
         stdout="", stderr="error: the check zoo::twice is defined twice: at tests/programs/duplicate_a.cpp:7:18"
         " and at tests/programs/duplicate_b.cpp:6:18\n", status=101),
    dict(name="a name registered twice: even --help is refused", program="duplicate", args=["--help"],
         stdout="", stderr="error: the check zoo::twice is defined twice: at tests/programs/duplicate_a.cpp:7:18"
         " and at tests/programs/duplicate_b.cpp:6:18\n", status=101),
]
