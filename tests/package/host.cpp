// Loads nothing of ornik itself: everything comes through the plugin.
extern "C" int plugin_roundtrip();

int main() { return plugin_roundtrip(); }
