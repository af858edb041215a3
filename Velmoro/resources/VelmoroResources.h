#pragma once

// Registers the application's embedded files under ":/Velmoro/": images,
// the letter template, the monospaced font and the two catalogues. The
// library is static, so the program and the tests call this once at start.
void RegisterVelmoroResources();
