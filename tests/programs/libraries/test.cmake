# Links every library of the chain, whatever the folder's mirrored library brings.
set(KVR_TEST_LIBS ${KVR_LIBRARIES})
