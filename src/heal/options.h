// How a project tool reads the options on its command line (or in a requirements file):
// names, values, and the abbreviations some tools expand.
#pragma once

#include <string_view>

#include "heal/ai_tools.h"

namespace brisko::heal {

// Whether an option as a table spells it is a single letter ("-g"), not a long name
// ("--global", "-modfile").
bool shortOption(std::string_view option);

// The name of an option as its program reads it: without its dashes, cut at the value
// ("--global=true" and "-global" -> "global"; MSBuild's "-p:Name=x" -> "p").
std::string_view optionName(std::string_view word);

// The value an option word carries in itself: after its "=" ("--target-directory=x",
// "-modfile=x"), else after the letter of a short option ("-tx"; a group of letters such
// as "-la" reads as a value too). A long option without "=" carries none: its value, if
// any, is the next word.
std::string_view optionValue(std::string_view word);

// Whether an option word stands for `option` as a tool that reads abbreviations `how`
// reads it: a short option ("-g") by its letter, its value attached or not ("-gx"); a
// long one ("--proxy", "-toolexec") by its name whatever its dashes, or by a prefix of it
// the tool expands ("--prox=x"), with nopt also "--no-<name>"; one ending in "*" as every
// word that begins so ("-Dhttps.proxy*"). Letters grouped behind one dash ("-gD") are
// not read here.
bool optionStandsFor(std::string_view word, std::string_view option, Abbreviation how);

}  // namespace brisko::heal
