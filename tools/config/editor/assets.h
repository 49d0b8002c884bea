// The page's files, built into the tool (assets.cpp is generated from
// tools/config/editor/page/ and the example configuration at build time).
#pragma once

#include <cstddef>

struct editor_asset {
    const char *name;  // "index.html", "app.js", ..., "tavu_quintrel.ini" (the example)
    const unsigned char *data;
    size_t size;
};

extern const editor_asset editor_assets[];
extern const int editor_asset_count;

// The asset named NAME, or nullptr.
const editor_asset *editor_asset_find(const char *name);
