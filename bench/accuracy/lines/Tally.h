#pragma once

// Right-and-sure, right-unsure, wrong-and-sure and wrong-unsure counts per
// reader, group and half, printed as one table per reader.

#include "bench/accuracy/common/Baseline.h"
#include "bench/accuracy/common/Corpus.h"
#include "bench/accuracy/common/Tables.h"

#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace vesk::accuracy::lines
{
using vesk::accuracy::Confusion;
using vesk::accuracy::Family;
using vesk::accuracy::Half;
using vesk::accuracy::nameOf;

class Tally
{
public:
    // One reading: right or wrong, sure or not; `why` is listed when wrong and sure.
    void add (const std::string& reader, const std::string& group, Half half, bool right, bool sure, const std::string& why = {});
    // The same, with the family of generator the material came from, so each
    // reader's cells are printed per family too.
    void add (const std::string& reader, const std::string& group, Half half, vesk::accuracy::Family family, bool right, bool sure,
              const std::string& why = {});
    // The tables, TUNE first, then HELD-OUT, each cell beside its change from
    // the baseline; with `list`, each table's wrong-and-sure cases after it.
    void print (vesk::accuracy::Baseline& baseline, bool list) const;

private:
    mutable std::mutex lock;
    std::vector<std::string> readers;
    std::map<std::tuple<std::string, Half, std::string>, Confusion> counts;
    std::map<std::tuple<std::string, Half, vesk::accuracy::Family>, Confusion> byFamily;
    std::vector<std::string> groupsInOrder; // as first added
    std::map<std::tuple<std::string, Half>, std::vector<std::string>> wrongSure;
};
} // namespace vesk::accuracy::lines
