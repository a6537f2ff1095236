pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
set(KVR_TEST_LIBS PkgConfig::UNICORN)
