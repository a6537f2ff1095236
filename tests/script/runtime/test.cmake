# The script manager tests run against the real state-machine library of the world data.
set(KVR_TEST_LIBS kvr_world)
