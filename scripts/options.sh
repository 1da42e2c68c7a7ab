# The build options of the two set-up commands, sourced by both and by the
# suite's check that running one after the other still builds every test.
# scripts/run.sh builds only the program it starts.
RUN_OPTIONS=(-DTESSARON_UI=ON -DTESSARON_TESTS=OFF -DTESSARON_BENCH=OFF -DTESSARON_SANITIZE=OFF)
# scripts/test.sh sets every option the suite needs: the build folder may
# have been configured by scripts/run.sh.
TEST_OPTIONS=(-DTESSARON_UI=ON -DTESSARON_TESTS=ON -DTESSARON_BENCH=ON -DTESSARON_SANITIZE=OFF)
# A suite that finds no test is a failure, not a pass.
CTEST_ARGS=(--output-on-failure --timeout 900 --no-tests=error)
