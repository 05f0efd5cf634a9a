#include "brain/agent/DoNoHarm.h"

#include "brain/Json.h"
#include "brain/mix/SavedStyles.h"

#include <cmath>

namespace vesk::brain::guard
{
namespace
{
double round2 (double x)
{
    return std::round (x * 100.0) / 100.0;
}
} // namespace

juce::var Capped::toVar() const
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("param", param);
    o->setProperty ("requested", round2 (requested));
    o->setProperty ("applied", round2 (applied));
    o->setProperty ("reason", reason);
    return juce::var (o);
}

void collectSaved (const SavedStyle& style, std::map<juce::String, std::vector<double>>& saved)
{
    auto* roles = style.roles.getDynamicObject();
    if (roles == nullptr)
        return;
    for (const auto& role : roles->getProperties())
    {
        const auto name = role.name.toString();
        const juce::String chain = name == "master" ? "master" : (name == "beat" || name == "track") ? "track" : "vocal";
        if (auto* params = role.value.getProperty ("params", {}).getDynamicObject())
            for (const auto& p : params->getProperties())
                if (const auto value = json::number (p.value))
                    saved[chain + ":" + p.name.toString()].push_back (*value);
    }
}
} // namespace vesk::brain::guard
