// The runtime's conversions on any text: StrToInt and StrToFloat either give
// a value or raise EConvertError, nothing else; an integer accepted prints
// back as the same number; a float accepted is finite, and FloatToStr of it
// reads back.

#include "Exception.h"
#include "SysUtils.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool Condition)
{
    if (!Condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(Data), qsizetype(Size));
    try {
        const qint32 value = StrToInt(text);
        require(StrToInt(IntToStr(value)) == value);
    } catch (const EConvertError &E) {
        require(!E.Message().isEmpty());
    }
    try {
        const double value = StrToFloat(text);
        require(std::isfinite(value));
        const double again = StrToFloat(FloatToStr(value));
        require(std::isfinite(again) && (value == 0.0 ? again == 0.0 : std::fabs(again - value) <= std::fabs(value) * 1e-14));
    } catch (const EConvertError &E) {
        require(!E.Message().isEmpty());
    }
    return 0;
}
