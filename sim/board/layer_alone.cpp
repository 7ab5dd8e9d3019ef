// Linked with all of one layer's code and only the layers it uses: the link
// fails on any call into a layer above (see board_layer in CMakeLists.txt).
int main() { return 0; }
