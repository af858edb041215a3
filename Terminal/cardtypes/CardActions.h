#pragma once

namespace Zor::Middleware::Terminal {

class ZorEidBaseCard;
class Gen2BaseCard;

// Fill the action table of a card under construction with its generation's
// action set, in the one fixed order, each action bound to that card.
void RegisterFirstGenerationActions(ZorEidBaseCard& card);
void RegisterSecondGenerationActions(Gen2BaseCard& card);

}  // namespace Zor::Middleware::Terminal
