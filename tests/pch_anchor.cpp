// The target that compiles the tests' shared precompiled header (Qt Core's
// headers); it has no code of its own.
