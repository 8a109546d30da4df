// drillpad-admin dump: a description of the question file set as it lies on the disk.
//
// dump_file_set() reads both files raw through `env` (store/raw_file_set.h), read-only and
// without locks like the check, so it also describes files the store refuses to open. It
// prints both headers; the data file's blocks by kind (count and bytes of active, unwritten,
// free, node and resource blocks, and the largest free block); the free-space index and the
// question index level by level (nodes and fill per level); the classes with their question
// counts and number ranges, taken from the question index's leaves; and with `nodes` every
// node with its entries. The Env is the caller's and must outlive the call.
//
// Every read is checked against the file's size and every walk is bounded, so damaged files
// give a shorter dump with a note where it stopped, never a crash. Exit statuses: 0 the whole
// dump printed, 1 some part stopped at damage (run check for the details), 2 a file cannot be
// opened or has no header.
#pragma once

#include <cstdio>
#include <string>

#include "store/env.h"

namespace admin {

int dump_file_set(const std::string& base, bool nodes, std::FILE* out, store::Env& env);

}  // namespace admin
