#pragma once
// The program's version for --version and the about texts.

// "9.20", or "9.20 (git 2b865d6-dirty)" when built from a checkout.
const char* QmxVersionText();
