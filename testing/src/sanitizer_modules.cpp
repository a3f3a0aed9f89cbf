// Sanitizer builds only: keeps every shared module loaded until the process
// ends, so that LeakSanitizer's exit-time report can name the module of each
// frame. Libraries that load plug-ins of their own (libavutil's Vulkan device
// probe loads the Vulkan loader, which loads the drivers and Mesa's layers)
// unload them again; a leak whose frames lie in such a module would print as
// "<unknown module>", which no suppression can match.
//
// The program's own dlclose is found before the C library's by every module,
// as the sanitizer link exports it from the executable.
extern "C" int dlclose(void*) { return 0; }
