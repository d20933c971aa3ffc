# Options of `cmake --graphviz` for the library graph in docs/libraries.svg
# (scripts/library-graph): the project's libraries only.
set(GRAPHVIZ_EXECUTABLES FALSE)
set(GRAPHVIZ_MODULE_LIBS FALSE)
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_INTERFACE_LIBS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS "zr_test_support;^GTest::.*;^benchmark::.*")
set(GRAPHVIZ_GRAPH_NAME "libraries")
