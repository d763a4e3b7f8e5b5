// Shading coefficients from reference images: a dark image gives the offsets, a bright
// flat-field image the gains, each reduced to the mean of every column.
#pragma once

#include <vector>

class RSLineShading12;

// line := one value per column: the column means as fractions of full scale when normalise is
// on, else the gains that bring each column mean to full scale. An empty name gives an empty
// line. 0, or -7060 for a file that cannot be read or is no 8/16-bit single-sample image.
int readReferenceImage(const char* fileName, bool normalise, std::vector<double>& line);

// The load action of a port: both images into a fresh manager, then the coefficient download.
int loadFromReferenceImages(RSLineShading12& section, unsigned int port);
