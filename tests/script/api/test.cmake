# The store tests read the store libraries' file with the libraries' own reader.
set(KVR_TEST_LIBS kvr_storefile)
