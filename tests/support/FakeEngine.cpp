#include "FakeEngine.h"

#include <stdexcept>

namespace kt::test {

void FakeEngine::Record(const QString& line) {
  calls << line;
  if (!throwOn.isEmpty() && line.startsWith(throwOn)) throw std::runtime_error("engine failure");
}

}  // namespace kt::test
