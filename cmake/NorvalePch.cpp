// The object that carries the precompiled headers shared by every target
// (cmake/NorvalePch.cmake); it defines nothing itself.
