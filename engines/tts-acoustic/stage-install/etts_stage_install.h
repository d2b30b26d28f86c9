#pragma once
// The shipped tables of the offline synthesis engine's stages: every stage library's filler
// applied to the core's current tables, the result installed.
void etts_install_shipped_stages();
