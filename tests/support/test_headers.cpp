// The one source of the library that carries the test programs' precompiled headers.
