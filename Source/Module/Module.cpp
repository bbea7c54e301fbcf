// libVarnTerrain.so is the module's code (linked whole from its internal library) with only the
// C interface and the exported classes visible. This unit gives the shared library a source of
// its own; it holds nothing.
