// The GL functions the GPU layer calls, opened from libGL.so.1 with dlopen
// when the first adapter is made (Adapter::from_provider), so that programs
// that draw nothing start without the GL libraries and those behind them.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <expected>
#include <string>

#include "zinvo/engine/dl_table.hpp"

#define ZINVO_GL_FUNCTIONS(X)                      \
  X(glAttachShader)                                \
  X(glBindBuffer)                                  \
  X(glBindBufferRange)                             \
  X(glBindFramebuffer)                             \
  X(glBindSampler)                                 \
  X(glBindTextureUnit)                             \
  X(glBindVertexArray)                             \
  X(glBlendEquationSeparatei)                      \
  X(glBlendFuncSeparatei)                          \
  X(glBlitNamedFramebuffer)                        \
  X(glClear)                                       \
  X(glClearColor)                                  \
  X(glClearNamedBufferData)                        \
  X(glClearNamedFramebufferfv)                     \
  X(glClearTexImage)                               \
  X(glClientWaitSync)                              \
  X(glClipControl)                                 \
  X(glColorMaski)                                  \
  X(glCompileShader)                               \
  X(glCreateBuffers)                               \
  X(glCreateFramebuffers)                          \
  X(glCreateProgram)                               \
  X(glCreateSamplers)                              \
  X(glCreateShader)                                \
  X(glCreateTextures)                              \
  X(glCreateVertexArrays)                          \
  X(glCullFace)                                    \
  X(glDeleteBuffers)                               \
  X(glDeleteFramebuffers)                          \
  X(glDeleteProgram)                               \
  X(glDeleteSamplers)                              \
  X(glDeleteShader)                                \
  X(glDeleteSync)                                  \
  X(glDeleteTextures)                              \
  X(glDeleteVertexArrays)                          \
  X(glDetachShader)                                \
  X(glDisable)                                     \
  X(glDisablei)                                    \
  X(glDrawArrays)                                  \
  X(glDrawArraysInstancedBaseInstance)             \
  X(glDrawElementsInstancedBaseVertexBaseInstance) \
  X(glEnable)                                      \
  X(glEnableVertexArrayAttrib)                     \
  X(glEnablei)                                     \
  X(glFenceSync)                                   \
  X(glFinish)                                      \
  X(glFlush)                                       \
  X(glFrontFace)                                   \
  X(glGetError)                                    \
  X(glGetIntegerv)                                 \
  X(glGetProgramInfoLog)                           \
  X(glGetProgramiv)                                \
  X(glGetShaderInfoLog)                            \
  X(glGetShaderiv)                                 \
  X(glGetString)                                   \
  X(glGetTextureSubImage)                          \
  X(glInvalidateNamedFramebufferData)              \
  X(glLinkProgram)                                 \
  X(glMapNamedBufferRange)                         \
  X(glNamedBufferStorage)                          \
  X(glNamedBufferSubData)                          \
  X(glNamedFramebufferDrawBuffers)                 \
  X(glNamedFramebufferTexture)                     \
  X(glPixelStorei)                                 \
  X(glSamplerParameterf)                           \
  X(glSamplerParameteri)                           \
  X(glScissor)                                     \
  X(glShaderSource)                                \
  X(glTextureParameteri)                           \
  X(glTextureStorage2D)                            \
  X(glTextureSubImage2D)                           \
  X(glUnmapNamedBuffer)                            \
  X(glUseProgram)                                  \
  X(glVertexArrayAttribBinding)                    \
  X(glVertexArrayAttribFormat)                     \
  X(glVertexArrayAttribIFormat)                    \
  X(glVertexArrayElementBuffer)                    \
  X(glVertexArrayVertexBuffer)                     \
  X(glViewport)

namespace zinvo {

ZINVO_GL_FUNCTIONS(ZINVO_DL_POINTER)

namespace gpu {

// Opens libGL.so.1 and sets the GL pointers, once; each later call returns
// the first call's outcome. Fails with "cannot load libGL.so.1: {why}".
std::expected<void, std::string> load_gl();

// Opens `soname` and sets the GL pointers from it, leaving them as they were
// when it cannot be opened or lacks a function. load_gl's step, open to
// tests with other names.
std::expected<void, std::string> load_gl_from(const char* soname);

}  // namespace gpu

}  // namespace zinvo
