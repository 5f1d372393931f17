#pragma once
// The command examples of a Markdown file: the command lines of its code blocks (indented or
// fenced as shell), so that a test can run each as a reader would.
//
// A command line is one that starts with a program a reader runs (qmxtool, ./scripts/...,
// sudo, cd, cmake, ...); in a block with "$ " prompts only the prompted lines are commands and
// the rest is their output. Comment lines (#) and lines of output such as "qmxtool capture: ..."
// are not commands. A block that cannot run on a test machine carries, on the last line before
// it, the HTML comment "<!-- not run: REASON -->", which a reader of the rendered page does not see.

#include <string>
#include <vector>

struct TDocExample {
    int Line = 0;        // of the command in the file, from 1
    std::string Command; // continuation lines ("\" at the end) joined
    std::string NotRun;  // the reason given in the Markdown; empty: the example is run
};

struct TDocExamples {
    std::vector<TDocExample> Examples;
    // Markers that give no reason, or stand before no block of commands: "LINE: what is wrong".
    std::vector<std::string> Problems;
};

TDocExamples FindDocExamples(const std::string& Markdown);
