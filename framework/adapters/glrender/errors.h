// The renderer's sentinel errors; compare with errors::Is.
#pragma once

#include "framework/base/error.h"

namespace lumelui::glrender {

inline const Error ErrNoContext = Error::New("glrender: no current GL context");
inline const Error ErrShaderCompile = Error::New("glrender: shader compilation failed");
inline const Error ErrProgramLink = Error::New("glrender: shader program link failed");
inline const Error ErrBackdropEmpty = Error::New("glrender: backdrop is empty");
// A backdrop whose pixel buffer is shorter than its rectangle needs; never read past its end.
inline const Error ErrBackdropShort = Error::New("glrender: backdrop pixel buffer is too short");
// A picture wider or taller than the GPU's largest texture; refused before anything is allocated.
inline const Error ErrTooLarge = Error::New("glrender: picture is larger than the largest texture");
// A part of a picture that does not lie wholly within the picture it would replace (or there is
// none yet).
inline const Error ErrBackdropOutside = Error::New("glrender: part lies outside the picture it replaces");
inline const Error ErrNotInitialised = Error::New("glrender: renderer is not initialised");
inline const Error ErrNilList = Error::New("glrender: nil display list");
inline const Error ErrUnbalancedClips = Error::New("glrender: display list has unbalanced clips");

}  // namespace lumelui::glrender
