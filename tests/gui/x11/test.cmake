set(KVR_TEST_LABELS display)
