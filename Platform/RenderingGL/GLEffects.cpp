/*
 * Builds effects from shader files and turns names inside them into packed binding handles.
 * loadEffect finds both files, compiles and links them, records every active uniform block with
 * its size and binding point, and stores the result in the shared GLResources. Uniforms are looked
 * up later, on first use, and appended to the effect's own list. Variable and constant buffer
 * bindings store a position in those lists, so entries must keep their places as long as handles
 * exist; texture and sampler bindings store the texture unit itself. The public calls on handles
 * work on the render thread only.
 */
#include "GLEffects.h"

#include "GLCheck.h"
#include "GLLog.h"

#include <algorithm>

namespace Varn
{
namespace
{
// The extent of a GLSL type inside a uniform block, used by getBlockRequiredSize to find where a
// member ends. Vectors count as one column, so a vec3 is 1 column of 3 rows.
struct TypeShape
{
    int columns = 0; ///< 0: not a type the device knows the extent of
    int rows = 0;
    int scalarBytes = 4;
};

// GL names matrices by columns first: GL_FLOAT_MAT2x3 has 2 columns of 3 rows. Booleans take 4
// bytes in a block, like the other 32-bit scalars.
constexpr TypeShape getTypeShape(GLenum type)
{
    switch (type) {
    case GL_FLOAT:
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_BOOL:
        return {1, 1, 4};
    case GL_FLOAT_VEC2:
    case GL_INT_VEC2:
    case GL_UNSIGNED_INT_VEC2:
    case GL_BOOL_VEC2:
        return {1, 2, 4};
    case GL_FLOAT_VEC3:
    case GL_INT_VEC3:
    case GL_UNSIGNED_INT_VEC3:
    case GL_BOOL_VEC3:
        return {1, 3, 4};
    case GL_FLOAT_VEC4:
    case GL_INT_VEC4:
    case GL_UNSIGNED_INT_VEC4:
    case GL_BOOL_VEC4:
        return {1, 4, 4};
    case GL_FLOAT_MAT2:
        return {2, 2, 4};
    case GL_FLOAT_MAT3:
        return {3, 3, 4};
    case GL_FLOAT_MAT4:
        return {4, 4, 4};
    case GL_FLOAT_MAT2x3:
        return {2, 3, 4};
    case GL_FLOAT_MAT2x4:
        return {2, 4, 4};
    case GL_FLOAT_MAT3x2:
        return {3, 2, 4};
    case GL_FLOAT_MAT3x4:
        return {3, 4, 4};
    case GL_FLOAT_MAT4x2:
        return {4, 2, 4};
    case GL_FLOAT_MAT4x3:
        return {4, 3, 4};
    case GL_DOUBLE:
        return {1, 1, 8};
    case GL_DOUBLE_VEC2:
        return {1, 2, 8};
    case GL_DOUBLE_VEC3:
        return {1, 3, 8};
    case GL_DOUBLE_VEC4:
        return {1, 4, 8};
    case GL_DOUBLE_MAT2:
        return {2, 2, 8};
    case GL_DOUBLE_MAT3:
        return {3, 3, 8};
    case GL_DOUBLE_MAT4:
        return {4, 4, 8};
    default:
        // Zero columns tell the caller that the extent is unknown, as for GL_DOUBLE_MAT2x3, which
        // has no case above.
        return {};
    }
}

} // namespace

bool GLEffects::isSamplerType(GLenum type)
{
    // findUniform reads a unit only for the types listed here, so a further sampler type has to be
    // added to this list before its declared unit can be used.
    switch (type) {
    case GL_SAMPLER_1D:
    case GL_SAMPLER_2D:
    case GL_SAMPLER_3D:
    case GL_SAMPLER_CUBE:
    case GL_SAMPLER_1D_SHADOW:
    case GL_SAMPLER_2D_SHADOW:
    case GL_SAMPLER_1D_ARRAY:
    case GL_SAMPLER_2D_ARRAY:
    case GL_SAMPLER_2D_ARRAY_SHADOW:
    case GL_SAMPLER_CUBE_SHADOW:
    case GL_SAMPLER_2D_RECT:
    case GL_SAMPLER_2D_RECT_SHADOW:
    case GL_SAMPLER_BUFFER:
    case GL_SAMPLER_2D_MULTISAMPLE:
    case GL_INT_SAMPLER_2D:
    case GL_INT_SAMPLER_3D:
    case GL_INT_SAMPLER_2D_ARRAY:
    case GL_UNSIGNED_INT_SAMPLER_2D:
    case GL_UNSIGNED_INT_SAMPLER_3D:
    case GL_UNSIGNED_INT_SAMPLER_2D_ARRAY:
        return true;
    default:
        return false;
    }
}

namespace
{
std::string getShaderLog(GLuint shader)
{
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The reported length includes the terminating zero and is 0 when there is no log. At least
    // one character is reserved, and the text is cut at the first zero afterwards: a log of "bad"
    // reports 4 and ends up 3 long, while a missing log ends up empty.
    std::string text(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, length, nullptr, text.data());
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    return text;
}

std::string getProgramLog(GLuint program)
{
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    // Sized and trimmed in the same way as in getShaderLog.
    std::string text(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetProgramInfoLog(program, length, nullptr, text.data());
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    return text;
}

// Compiles one stage; 0 after logging the file and the driver's message on failure.
GLuint compileStage(const EffectFileLoader& files, GLenum stage, StringView requestedName, const std::string& path,
                    const PreprocessorDefinitions& definitions)
{
    const char* stageName = stage == GL_VERTEX_SHADER ? "vertex" : "pixel";
    std::string requested(requestedName);
    // The caller passes on the result of the path search unchecked, so an unsuccessful search is
    // reported here, under the requested name because there is no path to show.
    if (path.empty()) {
        VARN_LOG(logOpenGLDevice, Log::Error, "loadEffect: %s shader \"%s\" is not on the effect search path.",
                 stageName, requested.c_str());
        return 0;
    }
    std::string source;
    if (!EffectFileLoader::readFile(path, source)) {
        VARN_LOG(logOpenGLDevice, Log::Error, "loadEffect: %s shader file \"%s\" cannot be read.", stageName,
                 path.c_str());
        return 0;
    }
    std::string error;
    std::vector<std::string> sourceFiles;
    // Includes are expanded before the definitions are added, and the first step to fail supplies
    // `error`. resolveIncludes also fills `sourceFiles`, which the compile error below needs to
    // explain its numbers.
    if (!files.resolveIncludes(path, source, sourceFiles, error) ||
        !EffectFileLoader::addDefinitions(source, definitions, error)) {
        VARN_LOG(logOpenGLDevice, Log::Error, "loadEffect: %s shader \"%s\": %s.", stageName, path.c_str(),
                 error.c_str());
        return 0;
    }
    GLuint shader = glCreateShader(stage);
    const char* text = source.c_str();
    GLint length = static_cast<GLint>(source.size());
    // GL copies the source during this call, so `source` need not outlive it. The explicit length
    // means that GL does not look for a terminating zero.
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (!compiled) {
        std::string message = getShaderLog(shader);
        // The driver's messages name files by source string number ("1:12(3)" with this driver).
        if (sourceFiles.size() > 1) {
            if (!message.empty() && message.back() != '\n')
                message += '\n';
            // Appends a legend for those numbers. With one include the message ends in: Source
            // string numbers: 0 "a.frag", 1 "common.glsl". An error at "1:12" is then in
            // common.glsl. Entry 0 is the shader file itself, so the loop starts at 1; a shader
            // without includes needs no legend.
            message += "Source string numbers: 0 \"" + path + "\"";
            for (size_t i = 1; i < sourceFiles.size(); ++i)
                message += ", " + std::to_string(i) + " \"" + sourceFiles[i] + "\"";
            message += ".";
        }
        VARN_LOG(logOpenGLDevice, Log::Error, "Error compiling %s shader \"%s\" (%s):\n%s", stageName,
                 requested.c_str(), path.c_str(), message.c_str());
        // A failed shader is deleted here, so 0 leaves the caller nothing to clean up.
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// The end of the last member of a block: a buffer range must reach this far.
uint64_t getBlockRequiredSize(GLuint program, GLuint blockIndex, GLint dataSize)
{
    const GLenum countProperty = GL_NUM_ACTIVE_VARIABLES;
    GLint memberCount = 0;
    glGetProgramResourceiv(program, GL_UNIFORM_BLOCK, blockIndex, 1, &countProperty, 1, nullptr, &memberCount);
    if (memberCount <= 0)
        return static_cast<uint64_t>(dataSize);
    std::vector<GLint> members(static_cast<size_t>(memberCount));
    const GLenum membersProperty = GL_ACTIVE_VARIABLES;
    // Each value returned is an index into the program's GL_UNIFORM resources, which is how the
    // loop below queries the members.
    glGetProgramResourceiv(program, GL_UNIFORM_BLOCK, blockIndex, 1, &membersProperty, memberCount, nullptr,
                           members.data());
    uint64_t end = 0;
    // The results arrive in this order, and the code below addresses them by position: values[0]
    // is the offset, values[5] the row-major flag. Keep both in step when changing the list.
    const GLenum properties[] = {GL_OFFSET, GL_TYPE, GL_ARRAY_SIZE, GL_ARRAY_STRIDE, GL_MATRIX_STRIDE, GL_IS_ROW_MAJOR};
    for (GLint member : members) {
        GLint values[6] = {};
        glGetProgramResourceiv(program, GL_UNIFORM, static_cast<GLuint>(member), 6, properties, 6, nullptr, values);
        TypeShape shape = getTypeShape(static_cast<GLenum>(values[1]));
        if (shape.columns == 0)
            return static_cast<uint64_t>(dataSize);
        // A matrix is stored as a run of vectors, columns by default and rows when row-major. The
        // stride separates the vectors, but the last one ends with its own data. A mat4x3 with
        // stride 16 takes 3 * 16 + 3 * 4 = 60 bytes by columns and 2 * 16 + 4 * 4 = 48 by rows.
        int major = values[5] ? shape.rows : shape.columns;
        int minor = values[5] ? shape.columns : shape.rows;
        uint64_t element = shape.columns == 1
                               ? static_cast<uint64_t>(shape.rows * shape.scalarBytes)
                               : static_cast<uint64_t>((major - 1) * values[4] + minor * shape.scalarBytes);
        // The last array element also counts without its padding: float[3] at offset 0 with stride
        // 16 ends at 2 * 16 + 4 = 36. The lower bound of 1 keeps the unsigned arrayCount - 1 from
        // wrapping.
        uint64_t arrayCount = static_cast<uint64_t>(std::max(values[2], 1));
        uint64_t memberEnd =
            static_cast<uint64_t>(values[0]) + (arrayCount - 1) * static_cast<uint64_t>(values[3]) + element;
        // Members may be listed in any order, so the largest end is kept rather than the last one.
        end = std::max(end, memberEnd);
    }
    return end;
}
} // namespace

// Keeps references only. GLDevice declares all three objects before its GLEffects, so they are
// destroyed after it.
GLEffects::GLEffects(GLResources& deviceResources, GLStateCache& stateCache, const EffectFileLoader& fileLoader)
    : resources(deviceResources), cache(stateCache), files(fileLoader)
{
}

// Every failure is logged and returns InvalidHandle, after deleting the GL objects made so far. A
// new early return has to do the same, because nothing frees `effect.program` until the effect is
// stored at the end.
EffectHandle GLEffects::loadEffect(StringView vertexShaderFile, StringView pixelShaderFile,
                                   const PreprocessorDefinitions& definitions, uint32_t)
{
    if (!resources.requireRenderThread("loadEffect"))
        return InvalidHandle;
    std::string vertexPath = files.find(vertexShaderFile);
    std::string pixelPath = files.find(pixelShaderFile);
    GLuint vertexShader = compileStage(files, GL_VERTEX_SHADER, vertexShaderFile, vertexPath, definitions);
    if (!vertexShader)
        return InvalidHandle;
    GLuint pixelShader = compileStage(files, GL_FRAGMENT_SHADER, pixelShaderFile, pixelPath, definitions);
    if (!pixelShader) {
        glDeleteShader(vertexShader);
        return InvalidHandle;
    }

    GLEffect effect;
    effect.vertexFile = vertexPath;
    effect.pixelFile = pixelPath;
    effect.program = glCreateProgram();
    glAttachShader(effect.program, vertexShader);
    glAttachShader(effect.program, pixelShader);
    glLinkProgram(effect.program);
    // A shader deleted while attached would live on until its program goes. Detaching first frees
    // both at once, and the linked program does not need them. Doing this before the status check
    // covers a failed link too.
    glDetachShader(effect.program, vertexShader);
    glDetachShader(effect.program, pixelShader);
    glDeleteShader(vertexShader);
    glDeleteShader(pixelShader);
    GLint linked = GL_FALSE;
    glGetProgramiv(effect.program, GL_LINK_STATUS, &linked);
    if (!linked) {
        std::string message = getProgramLog(effect.program);
        VARN_LOG(logOpenGLDevice, Log::Error, "Error linking effect \"%s\" + \"%s\":\n%s", vertexPath.c_str(),
                 pixelPath.c_str(), message.c_str());
        glDeleteProgram(effect.program);
        return InvalidHandle;
    }

    GLint blockCount = 0;
    GLint nameLength = 0;
    glGetProgramInterfaceiv(effect.program, GL_UNIFORM_BLOCK, GL_ACTIVE_RESOURCES, &blockCount);
    glGetProgramInterfaceiv(effect.program, GL_UNIFORM_BLOCK, GL_MAX_NAME_LENGTH, &nameLength);
    // One buffer, sized for the longest block name and its terminating zero, serves all blocks.
    std::string name(static_cast<size_t>(std::max(nameLength, 1)), '\0');
    for (GLint i = 0; i < blockCount; ++i) {
        GLsizei written = 0;
        glGetProgramResourceName(effect.program, GL_UNIFORM_BLOCK, static_cast<GLuint>(i), nameLength, &written,
                                 name.data());
        const GLenum sizeProperty = GL_BUFFER_DATA_SIZE;
        GLint dataSize = 0;
        glGetProgramResourceiv(effect.program, GL_UNIFORM_BLOCK, static_cast<GLuint>(i), 1, &sizeProperty, 1, nullptr,
                               &dataSize);
        GLUniformBlock block;
        // `written` leaves out the terminating zero. Taking exactly that many characters matters
        // because the buffer may still hold the tail of a longer name from an earlier round.
        block.name.assign(name.data(), static_cast<size_t>(written));
        block.requiredSize = getBlockRequiredSize(effect.program, static_cast<GLuint>(i), dataSize);
        // The binding point is requested by block name alone, with nothing about this effect. The
        // program is tied to the point below, so a buffer bound there feeds the block.
        if (!resources.getBlockBindingPoint(block.name, block.bindingPoint)) {
            VARN_LOG(logOpenGLDevice, Log::Error,
                     "loadEffect: uniform block \"%s\" of \"%s\" finds no free binding point (the driver has %d).",
                     block.name.c_str(), pixelPath.c_str(), resources.limits.maxUniformBufferBindings);
            glDeleteProgram(effect.program);
            return InvalidHandle;
        }
        glUniformBlockBinding(effect.program, static_cast<GLuint>(i), block.bindingPoint);
        // Blocks are appended in the order of their GL index, and getConstantBufferBinding hands
        // out this position.
        effect.blocks.push_back(std::move(block));
    }
    VARN_GL_CHECK("loading an effect");
    return resources.add(resources.effects, std::move(effect));
}

void GLEffects::releaseEffect(EffectHandle handle)
{
    // Releasing the result of a failed load does nothing and is not logged here.
    if (!HandleIsValid(handle) || !resources.requireRenderThread("releaseEffect"))
        return;
    GLEffect removed;
    if (!resources.remove(resources.effects, handle, removed, "releaseEffect"))
        return;
    // GL may give a deleted program's name to a later one, so the cache must drop it first;
    // otherwise it could take the new program for the one it remembers.
    cache.forgetProgram(removed.program);
    glDeleteProgram(removed.program);
}

GLEffect* GLEffects::resolveEffect(EffectHandle effect, const char* operation)
{
    // Look-ups on a failed load (NoHandle or InvalidHandle) quietly find nothing.
    if (!HandleIsValid(effect) || !resources.requireRenderThread(operation))
        return nullptr;
    return resources.resolve(resources.effects, effect, operation);
}

// Misses are stored as well, with location -1, so asking again for an absent name costs no GL
// query. The reference points into a vector that the next new name may reallocate: use it before
// calling this again for the same effect.
GLUniform& GLEffects::findUniform(GLEffect& effect, StringView name)
{
    for (GLUniform& uniform : effect.uniforms) {
        if (uniform.name == name)
            return uniform;
    }
    GLUniform uniform;
    uniform.name = std::string(name);
    // GL also gives -1 for members of uniform blocks, which have no location, so they count as not
    // found here.
    uniform.location = glGetUniformLocation(effect.program, uniform.name.c_str());
    if (uniform.location >= 0) {
        // Array elements ("imageryTexture[2]") are resources under their array's name.
        GLuint index = glGetProgramResourceIndex(effect.program, GL_UNIFORM, uniform.name.c_str());
        if (index == GL_INVALID_INDEX) {
            // "imageryTexture[2]" is cut at position 14 to "imageryTexture". A name without a
            // bracket stays whole, and the second query then repeats the first.
            std::string arrayName = uniform.name.substr(0, uniform.name.find('['));
            index = glGetProgramResourceIndex(effect.program, GL_UNIFORM, arrayName.c_str());
        }
        if (index != GL_INVALID_INDEX) {
            const GLenum typeProperty = GL_TYPE;
            GLint type = 0;
            glGetProgramResourceiv(effect.program, GL_UNIFORM, index, 1, &typeProperty, 1, nullptr, &type);
            uniform.type = static_cast<GLenum>(type);
        }
        // After linking, a sampler uniform holds the unit given by layout(binding = N), so its
        // value is the declared unit. Array elements take consecutive units: element 2 of an array
        // declared at 4 reads 6.
        if (GLEffects::isSamplerType(uniform.type))
            glGetUniformiv(effect.program, uniform.location, &uniform.unit);
    }
    effect.uniforms.push_back(std::move(uniform));
    return effect.uniforms.back();
}

uint32_t GLEffects::getUnit(GLEffect* effect, StringView name, uint32_t slot)
{
    if (!effect || name.empty())
        return slot;
    const GLUniform& uniform = findUniform(*effect, name);
    // The shader's declaration wins over the argument: a sampler declared at unit 5 gives 5 even
    // when `slot` is 3. A negative unit means that none was read.
    return uniform.unit >= 0 ? static_cast<uint32_t>(uniform.unit) : slot;
}

VariableBindingHandle GLEffects::getVariableBinding(EffectHandle effectHandle, StringView name)
{
    GLEffect* effect = resolveEffect(effectHandle, "getVariableBinding");
    if (!effect)
        return InvalidHandle;
    const GLUniform& uniform = findUniform(*effect, name);
    if (uniform.location < 0)
        return InvalidHandle;
    // The entry's position in the list goes into the handle's 16-bit sub-index. Unlike a pointer,
    // it stays right when the vector grows, because findUniform only appends.
    auto index = static_cast<uint16_t>(&uniform - effect->uniforms.data());
    return GLResources::makeBinding(GLObjectKind::VariableBinding, effectHandle, index);
}

ConstantBufferBindingHandle GLEffects::getConstantBufferBinding(EffectHandle effectHandle, StringView name)
{
    GLEffect* effect = resolveEffect(effectHandle, "getConstantBufferBinding");
    if (!effect)
        return InvalidHandle;
    // Searches the blocks recorded by loadEffect, so no GL query is needed and the name must match
    // exactly.
    for (size_t i = 0; i < effect->blocks.size(); ++i) {
        if (effect->blocks[i].name == name) {
            return GLResources::makeBinding(GLObjectKind::ConstantBufferBinding, effectHandle,
                                            static_cast<uint16_t>(i));
        }
    }
    return InvalidHandle;
}

// Shared by texture and sampler state bindings. The sub-index of these handles is the unit itself,
// not a position in one of the effect's lists.
Handle GLEffects::getUnitBinding(GLObjectKind kind, EffectHandle effectHandle, StringView name, uint32_t slot,
                                 const char* operation)
{
    GLEffect* effect = resolveEffect(effectHandle, operation);
    if (!effect)
        return InvalidHandle;
    uint32_t unit = getUnit(effect, name, slot);
    // The unit must exist in the driver and fit the 16-bit sub-index. With 96 units, 95 is
    // accepted and 96 is refused.
    if (unit >= static_cast<uint32_t>(resources.limits.maxTextureUnits) || unit > 0xFFFF) {
        // The name is a view that need not end in a zero, hence the explicit length in the format.
        VARN_LOG(logOpenGLDevice, Log::Error, "%s: unit %u of \"%.*s\" is beyond the driver's %d units.", operation,
                 unit, static_cast<int>(name.size()), name.data(), resources.limits.maxTextureUnits);
        return InvalidHandle;
    }
    return GLResources::makeBinding(kind, effectHandle, static_cast<uint16_t>(unit));
}

TextureBindingHandle GLEffects::getTextureBinding(EffectHandle effect, StringView name, uint32_t slot)
{
    return getUnitBinding(GLObjectKind::TextureBinding, effect, name, slot, "getTextureBinding");
}

SamplerStateBindingHandle GLEffects::getSamplerStateBinding(EffectHandle effect, StringView name, uint32_t slot)
{
    // The same name and slot lead to the same unit as in getTextureBinding, so a texture and its
    // sampler state meet there; only the kind in the handle differs.
    return getUnitBinding(GLObjectKind::SamplerStateBinding, effect, name, slot, "getSamplerStateBinding");
}
} // namespace Varn
