// The shared library's own translation unit. Its exported operations come from the api folder, which is
// linked in whole; nothing here runs at load time.
