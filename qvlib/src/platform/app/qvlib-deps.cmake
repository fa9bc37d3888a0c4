# The test-harness hook exists only in builds that carry the tests.
if(QV_TESTS)
  target_compile_definitions(qvlib PRIVATE QV_TEST_HARNESS=1)
endif()
