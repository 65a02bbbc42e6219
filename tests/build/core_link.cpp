// Links every file of the game core and nothing else: a core file that calls into the client
// (or the server) leaves a symbol undefined here and fails the build.
int main() { return 0; }
