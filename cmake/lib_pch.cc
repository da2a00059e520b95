// The translation unit that compiles cmake/lib_pch.h once for every library.
