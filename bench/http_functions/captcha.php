<?php
// A 4-character CAPTCHA drawn 1,000 times with GD and FreeType in the same way:
// random sizes, colours, offsets and one noise line a character, cropped, JPEG at
// 100, as a data URI.
$font = "@FONT@";
$text = "AB12";
$x = "";
for ($i = 1; $i <= 1000; $i++) {
    $im = imagecreatetruecolor(800, 30);
    imagefilledrectangle($im, 0, 0, 799, 29, imagecolorallocate($im, 255, 255, 255));
    $left = 10;
    for ($k = 0; $k < strlen($text); $k++) {
        $size = 9 + random_int(0, 9);
        $colour = imagecolorallocate($im, random_int(0, 255) & ~63, random_int(0, 255) & ~63, random_int(0, 255) & ~63);
        $g = random_int(0, 3);
        $top = random_int(0, 4);
        $box = imagettfbbox($size, 0, $font, $text[$k]);
        $w = $box[2] - $box[0];
        imagettftext($im, $size, 0, $left + $g, $top + (int)($size * 1.15), $colour, $font, $text[$k]);
        $line = imagecolorallocate($im, random_int(0, 255) & ~63, random_int(0, 255) & ~63, random_int(0, 255) & ~63);
        imageline($im, $left + random_int(0, 1), random_int(0, 29), $left + random_int(0, 3) + $w, random_int(0, 29), $line);
        $left += $g + $w;
    }
    $cut = imagecrop($im, ["x" => 0, "y" => 0, "width" => $left + 10, "height" => 30]);
    ob_start();
    imagejpeg($cut, null, 100);
    $x = "data:image/jpeg;base64," . base64_encode(ob_get_clean());
    imagedestroy($cut);
    imagedestroy($im);
}
echo substr($x, 0, 23);
