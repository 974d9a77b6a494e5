"""What the end-to-end scripts share."""

import os

# The settings of the test-runner protocol, which the harness reads beside its own QUORL_*
# ones: sharding, the shard status file and the JUnit report file.
RUNNER_SETTINGS = frozenset({"TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX", "TEST_SHARD_STATUS_FILE", "XML_OUTPUT_FILE"})


def read_by_harness(name):
    return name.startswith("QUORL_") or name in RUNNER_SETTINGS


def environment(extra=None):
    """This process's environment less every setting the harness reads, plus `extra`: a
    program under test sees only the settings its case gives it, not the worker count of a
    developer's shell nor the sharding of the CTest run that runs the script."""
    env = {k: v for k, v in os.environ.items() if not read_by_harness(k)}
    env.update(extra or {})
    return env
