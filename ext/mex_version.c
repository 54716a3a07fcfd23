/* Build tag that the extension host asks every extension library for. */
const char* mexVersion(void);
const char* mexVersion(void) {
    return "MATLAB R14 native";
}
