#!/usr/bin/env python3
"""Compile time and size of 1,000 registered checks beside GoogleTest and doctest, and the
start-up of 10,000 registered checks beside a hand-written table.

  bench/registration/compare.py [--build-dir build/bench] [--runs 5] [--cxx g++] [--flags "-O2"]
                                [--work-dir DIR]

The build directory must hold a built libquorl_test.a and libquorl_test_main.a (any
preset; the bench preset's Release build is the default). The script writes the sources
(generate.py) into a scratch directory and then, with the same compiler and flags:

  compile   compiles each framework's translation unit of 1,000 checks RUNS times, in
            turn (quorl, gtest, doctest, quorl, ...), and prints the median CPU time
            (user + system of the compiler) and the ratios to doctest;
  size      links each into a program and prints the size of the program and of its
            code and data (`size`, text + data + bss), stripped;
  start-up  builds the two 10,000-check programs and runs `--list` and a run that
            selects nothing (`--exact none`) of each RUNS times, in turn, and prints the
            median wall time of each and their ratio.

CPU time, not wall time, for compiling, so that other work on the machine counts less;
medians of alternating runs, so that drift hits both sides alike.
"""

import argparse
import os
import resource
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def child_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"failed ({result.returncode}): {shlex.join(command)}\n{result.stdout}{result.stderr}")
    return result


def timed_compile(command):
    before = child_cpu()
    run(command)
    return child_cpu() - before


def section_sizes(program):
    stripped = program + ".stripped"
    run(["strip", "-o", stripped, program])
    fields = run(["size", stripped]).stdout.splitlines()[1].split()
    return os.path.getsize(stripped), int(fields[0]), int(fields[1]) + int(fields[2])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cxx", default="g++")
    parser.add_argument("--flags", default="-O2")
    parser.add_argument("--work-dir", help="keep the sources and programs here (default: a scratch directory)")
    options = parser.parse_args()
    library_dir = os.path.join(options.build_dir, "src", "quorl_test")
    for library in ("libquorl_test.a", "libquorl_test_main.a"):
        if not os.path.exists(os.path.join(library_dir, library)):
            sys.exit(f"{library} not found in {library_dir}: build the harness first")
    flags = ["-std=c++23", *shlex.split(options.flags)]
    include = ["-I", os.path.join(ROOT, "include")]
    quorl_libraries = [os.path.join(library_dir, "libquorl_test_main.a"),
                       os.path.join(library_dir, "libquorl_test.a"), "-pthread", "-rdynamic"]
    frameworks = {
        "quorl": ("checks_quorl.cpp", quorl_libraries),
        "gtest": ("checks_gtest.cpp", ["-lgtest_main", "-lgtest", "-pthread"]),
        "doctest": ("checks_doctest.cpp", []),
    }
    print(f"compiler: {run([options.cxx, '--version']).stdout.splitlines()[0]}; flags: {shlex.join(flags)}; "
          f"runs: {options.runs}; load: {os.getloadavg()[0]:.1f}")
    with tempfile.TemporaryDirectory() as temporary:
        scratch = options.work_dir or temporary
        os.makedirs(scratch, exist_ok=True)
        run([sys.executable, os.path.join(HERE, "generate.py"), "--output-dir", scratch])
        source = lambda name: os.path.join(scratch, name)
        object_of = lambda name: os.path.join(scratch, name.replace(".cpp", ".o"))
        run([options.cxx, *flags, "-c", source("echo.cpp"), "-o", object_of("echo.cpp")])

        times = {name: [] for name in frameworks}
        for _ in range(options.runs):
            for name, (file, _) in frameworks.items():
                times[name].append(timed_compile([options.cxx, *flags, *include, "-c", source(file),
                                                  "-o", object_of(file)]))
        print("\n1,000 checks, one translation unit: compile CPU seconds (median, min-max) and size")
        doctest_time = statistics.median(times["doctest"])
        sizes = {}
        for name, (file, libraries) in frameworks.items():
            program = os.path.join(scratch, name)
            run([options.cxx, *flags, object_of(file), object_of("echo.cpp"), "-o", program, *libraries])
            sizes[name] = section_sizes(program)
        doctest_size = sizes["doctest"]
        for name in frameworks:
            median = statistics.median(times[name])
            file_size, text, data = sizes[name]
            print(f"  {name:8} {median:6.2f} s ({min(times[name]):.2f}-{max(times[name]):.2f})"
                  f"  x{median / doctest_time:.2f} of doctest"
                  f" | stripped {file_size:9,} B x{file_size / doctest_size[0]:.2f}"
                  f"  text {text:9,} B  data+bss {data:7,} B")

        print("\n10,000 checks over ten files: start-up, median wall ms (min-max)")
        programs = {}
        for kind, files in (("macros", [f"startup_macros_{i}.cpp" for i in range(10)]),
                            ("table", [f"startup_table_{i}.cpp" for i in range(10)] + ["startup_table.cpp"])):
            objects = []
            for file in files:
                run([options.cxx, *flags, *include, "-c", source(file), "-o", object_of(file)])
                objects.append(object_of(file))
            libraries = quorl_libraries if kind == "macros" else quorl_libraries[1:]
            programs[kind] = os.path.join(scratch, f"startup_{kind}")
            run([options.cxx, *flags, *objects, object_of("echo.cpp"), "-o", programs[kind], *libraries])
        environment = {k: v for k, v in os.environ.items() if not k.startswith(("QUORL_", "TEST_", "XML_"))}
        for arguments in (["--list"], ["--exact", "none"]):
            walls = {kind: [] for kind in programs}
            for _ in range(options.runs * 4):
                for kind, program in programs.items():
                    started = time.perf_counter()
                    subprocess.run([program, *arguments], stdout=subprocess.DEVNULL, env=environment, check=True)
                    walls[kind].append((time.perf_counter() - started) * 1000)
            macros, table = (statistics.median(walls[k]) for k in ("macros", "table"))
            print(f"  {shlex.join(arguments):12} macros {macros:6.2f} ms ({min(walls['macros']):.2f}-"
                  f"{max(walls['macros']):.2f})  table {table:6.2f} ms ({min(walls['table']):.2f}-"
                  f"{max(walls['table']):.2f})  macros/table x{macros / table:.2f}")
    print(f"load at the end: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
