#pragma once

// A header of the agent, high above the measures.
