#include "devicemodel/PX.h"

#include <stdexcept>

// Stands in until the module-list reader lands; a connect then fails at this step.
void PX::getFxParamInfo()
{
    const std::string text = "ERROR reading the module list: not available";
    addError(text);
    throw std::runtime_error(text);
}
