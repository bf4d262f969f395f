// The object that carries the precompiled header shared by the test
// executables (cmake/NorvaleTesting.cmake); it defines nothing itself.
