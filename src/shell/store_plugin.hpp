#pragma once
// The key-value store plug-in: JSON store files in the application data
// folder, reached by the page through store handles.
//
//   plugin:store|load   {path, options?}  -> rid (a handle; one store per file)
//   plugin:store|get    {rid, key}        -> [value, true], or [null, false] when absent
//   plugin:store|set    {rid, key, value} -> null (in memory until saved)
//   plugin:store|delete {rid, key}        -> whether the key was there
//   plugin:store|save   {rid}             -> null; writes the file
//   plugin:resources|close {rid}          -> releases the handle
//
// Stores with unsaved changes are written when the application ends.

#include <memory>

#include "shell/plugin.hpp"

namespace ostrel::shell {

std::unique_ptr<Plugin> store_plugin();

}  // namespace ostrel::shell
