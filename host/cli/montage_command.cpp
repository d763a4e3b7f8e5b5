// velmora montage: grabbed frames side by side in one picture, to compare them at a glance.
#include <cstdio>
#include <string>
#include <vector>

#include "common.h"
#include "velmora_host/image_file.h"

namespace velmora::cli {

namespace {

// Inputs are kept in left-to-right order. gap is the number of pixels between images, default 16,
// limited to 0 through 1024.
struct MontageArgs {
  std::vector<std::string> inputs;
  std::string output;
  int gap = 16;
};

int runMontage(const MontageArgs& args) {
  std::vector<host::GreyImage> images;
  // Every input is read before anything is written, so an unreadable input leaves no output file.
  for (const auto& path : args.inputs) images.push_back(host::readGreyImage(path));
  const host::GreyImage out = host::sideBySide(images, args.gap);
  // The format comes from the text after the last dot. For example, "out.tif" gives "tif", while
  // "out" gives an empty string, and PNG is used when parseImageFormat returns no value.
  const auto format = host::parseImageFormat(
      args.output.substr(args.output.find_last_of('.') == std::string::npos
                             ? args.output.size()
                             : args.output.find_last_of('.') + 1));
  host::writeGreyImage(args.output, format.value_or(host::ImageFormat::Png), out.width,
                       out.height, 1, out.data.data());
  std::printf("%zu images side by side in %s (%d x %d)\n", images.size(), args.output.c_str(),
              out.width, out.height);
  return kExitOk;
}

}  // namespace

void addMontageCommand(CLI::App& app, const CommonOptions&, int& exitCode) {
  CLI::App* cmd = app.add_subcommand(
      "montage", "Put grey images (PNG, TIFF, PGM) side by side into one 8-bit picture");
  // The callback holds the shared arguments, so the option bindings stay valid until parsing runs
  // it.
  auto args = std::make_shared<MontageArgs>();
  cmd->add_option("images", args->inputs, "Images, left to right")->required();
  cmd->add_option("-o,--output", args->output, "Picture to write (.png, .tif or .pgm)")
      ->required();
  cmd->add_option("--gap", args->gap, "Pixels between the images")
      ->capture_default_str()
      ->check(wholeNumber(0, 1024));
  cmd->callback([&exitCode, args] { exitCode = runMontage(*args); });
}

}  // namespace velmora::cli
