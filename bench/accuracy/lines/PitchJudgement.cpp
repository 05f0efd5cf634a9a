#include "Readers.h"
namespace vesk::accuracy::lines
{
void scorePitchJudgement (Tally&, const Options&) {}
}
