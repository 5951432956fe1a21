// A shared object that is not a CLAP plug-in: it has no clap_entry.
extern "C" __attribute__((visibility("default"))) int not_a_plugin() { return 42; }
