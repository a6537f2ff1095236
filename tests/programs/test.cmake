set(KVR_TEST_LABELS display)
# The game and the editor share a single-instance lock; tests that start them never overlap.
set(KVR_TEST_RESOURCE_LOCK VintoroStartup)
