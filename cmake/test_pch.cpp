// Compiles the test programs' precompiled header (cmake/test_pch.h).
