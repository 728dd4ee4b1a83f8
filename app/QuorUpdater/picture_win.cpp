#include "picture_win.h"

#include <wincodec.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "com_ptr_win.h"
#include "gdi_handles_win.h"
#include "shell/wide_text_win.h"
#include "ui/skin_pictures.h"

namespace quor {
namespace {

// The step word tells which call of the chain failed, since the same HRESULT can come from several
// of them. The code takes 10 characters and a terminating null, so 16 are enough.
void Check(HRESULT result, const char* step) {
  if (FAILED(result)) {
    // HRESULTs are read in hexadecimal, as the system's documentation lists them.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    throw std::runtime_error(std::string("Cannot decode the picture (") + step + ", " + code + ")");
  }
}

}  // namespace

// The view points into the loaded module itself, so there is nothing to free. A resource of zero
// length looks the same to the caller as one that is absent.
std::string_view ResourceBytes(const wchar_t* name, HMODULE module) {
  if (!module) module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, name, MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!info) return {};
  HGLOBAL loaded = LoadResource(module, info);
  const DWORD size = SizeofResource(module, info);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return {};
  return {static_cast<const char*>(data), size};
}

TPixelImage DecodePicture(std::string_view bytes) {
  if (bytes.empty()) throw std::runtime_error("Cannot decode the picture (no data)");
  TComPtr<IWICImagingFactory> factory;
  Check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IWICImagingFactory, reinterpret_cast<void**>(factory.Put())),
        "factory");
  TComPtr<IWICStream> stream;
  Check(factory->CreateStream(stream.Put()), "stream");
  // WIC only reads through the buffer; the resource itself stays read-only.
  Check(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                     static_cast<DWORD>(bytes.size())),
        "stream");
  TComPtr<IWICBitmapDecoder> decoder;
  Check(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                         decoder.Put()),
        "decoder");
  TComPtr<IWICBitmapFrameDecode> frame;
  // Only the first frame is used, also when the format can hold several.
  Check(decoder->GetFrame(0, frame.Put()), "frame");
  TComPtr<IWICFormatConverter> converter;
  Check(factory->CreateFormatConverter(converter.Put()), "converter");
  Check(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                              nullptr, 0.0, WICBitmapPaletteTypeCustom),
        "conversion");
  UINT width = 0;
  UINT height = 0;
  Check(converter->GetSize(&width, &height), "size");
  // The upper limit also keeps the buffer size within a UINT for CopyPixels: 16384 * 16384 * 4 is
  // 1073741824 bytes.
  if (width == 0 || height == 0 || width > 16384 || height > 16384)
    throw std::runtime_error("Cannot decode the picture (size)");
  // WIC's 32bppBGRA is the byte order of the skin's pixels.
  std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
  Check(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(bgra.size()), bgra.data()),
        "pixels");
  return PixelImageFromBgra(static_cast<int>(width), static_cast<int>(height), bgra);
}

TPixelImage LoadResourcePicture(const wchar_t* name, HMODULE module) {
  const std::string_view bytes = ResourceBytes(name, module);
  // Checked here, before DecodePicture would refuse the empty view, so that the message can name
  // the resource.
  if (bytes.empty()) throw std::runtime_error("The program carries no picture " + WideToUtf8(name));
  return DecodePicture(bytes);
}

TPixelImage LoadSkinPicture(const TPictureName& picture, TLanguage language, HMODULE module) {
  const std::vector<std::string> names = PictureResourceNames(picture, language);
  for (const std::string& name : names) {
    if (const std::string_view bytes = ResourceBytes(Utf8ToWide(name).c_str(), module);
        !bytes.empty())
      return DecodePicture(bytes);
  }
  throw std::runtime_error("The program carries no picture " + names.back());
}

}  // namespace quor
