#!/usr/bin/env bash
# The host's integration tests against the ARMv5 (armel) programs: the native
# test driver (telvo_tests of the native build) starts the armel telvohost,
# which runs under qemu user-mode emulation; the core simulator it starts is
# the native one. The update tests offer the armel next version.
#
#   scripts/test-armv5.sh NATIVE_BUILD_DIR ARMV5_DIST_DIR [extra gtest arguments]
#
# With qemu-arm registered in binfmt_misc the kernel starts the armel program
# through the emulator by itself, also when the program runs itself again
# with execve (restart in place, the update). Without that entry the tests
# start it through qemu-arm and the restart-in-place tests skip, saying why.
set -euo pipefail

build=${1:?native build folder}
dist=${2:?folder of the stripped armv5 programs}
shift 2

host=$dist/telvohost
next=$dist/telvohost-0.4.2-armv5
for f in "$build/telvo_tests" "$host" "$next"; do
  [[ -x $f ]] || { echo "test-armv5: $f is missing" >&2; exit 1; }
done

runner=""
if [[ $(head -n1 /proc/sys/fs/binfmt_misc/qemu-arm 2>/dev/null) == enabled ]] && "$host" --version >/dev/null 2>&1; then
  echo "test-armv5: the kernel starts armel programs through qemu-arm (binfmt_misc)"
else
  runner=$(command -v qemu-arm) || { echo "test-armv5: qemu-arm is missing (make deps-armv5)" >&2; exit 1; }
  echo "test-armv5: no binfmt_misc entry for armel programs; starting them through $runner," \
    "the restart-in-place tests will skip" >&2
  "$runner" "$host" --version >/dev/null
fi
echo "test-armv5: $("${runner:-env}" "$host" --version | head -n1) ($(file -b "$host" | cut -d, -f1-3))"

# The tests of the real program: login and session, relay, host commands,
# restart in place, signals, HTTP and WebSocket routes, and the self-update
# end to end. Each host start costs a few hundred milliseconds under qemu.
filter=${TELVO_ARMV5_FILTER:-Host*:SelfUpdate.*}

start=$(date +%s)
status=0
TELVO_TEST_HOST=$host TELVO_TEST_HOST_NEXT=$next TELVO_TEST_RUNNER=$runner \
  TELVO_TEST_STRIP=arm-linux-gnueabi-strip \
  timeout --kill-after=10 900 "$build/telvo_tests" --gtest_filter="$filter" --gtest_brief=1 "$@" || status=$?
echo "test-armv5: $(($(date +%s) - start)) s, exit status $status"
exit "$status"
