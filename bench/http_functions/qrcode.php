<?php
// The same QR matrix (rows of 0 and 1, computed once outside this program) drawn
// 1,000 times with GD: 4 pixels a module, one module of quiet zone, JPEG at 90,
// as a data URI.
$rows = explode("\n", trim("@MATRIX@"));
$n = count($rows);
$x = "";
for ($i = 1; $i <= 1000; $i++) {
    $side = ($n + 2) * 4;
    $im = imagecreatetruecolor($side, $side);
    imagefilledrectangle($im, 0, 0, $side - 1, $side - 1, imagecolorallocate($im, 255, 255, 255));
    $black = imagecolorallocate($im, 0, 0, 0);
    for ($y = 0; $y < $n; $y++) {
        $row = $rows[$y];
        for ($m = 0; $m < $n; $m++) {
            if ($row[$m] === "1") imagefilledrectangle($im, ($m + 1) * 4, ($y + 1) * 4, ($m + 1) * 4 + 3, ($y + 1) * 4 + 3, $black);
        }
    }
    ob_start();
    imagejpeg($im, null, 90);
    $x = "data:image/jpeg;base64," . base64_encode(ob_get_clean());
    imagedestroy($im);
}
echo substr($x, 0, 23);
